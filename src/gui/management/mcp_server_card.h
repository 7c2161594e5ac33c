#pragma once

#include "mcp/mcp_server_config.h"

#include <QColor>
#include <QFont>
#include <QStringList>
#include <QString>
#include <QWidget>

class McpAvatar;
class McpService;
class McpToolsRow;
class ModelSwitch;
class QScrollArea;
class QToolButton;
class TileLayout;

// What a card shows of a server, computed from its record alone.
namespace mcpcard {
// 0xFF6AAAF0 for an empty name, else the palette entry of the sum of the UTF-16 code units.
QColor avatarColor(const QString &name);
// The first code unit in upper case, or "?".
QString avatarLetter(const QString &name);
// stdio: the command after its last "/", or "Stdio" without one; HTTP: the address without user
// info and query, or "Streamable HTTP" without one.
QString subtitle(const McpServerConfig &config);
QString statusText(const McpServerState &state);
} // namespace mcpcard

// Plain text in up to `maxLines` lines (line feeds start new ones), the last cut with an ellipsis.
class McpLinesLabel : public QWidget {
public:
    McpLinesLabel(int maxLines, QFont font, QWidget *parent);
    void setText(const QString &text);
    QString text() const { return _text; }
    void setMaxLines(int lines);
    void setColor(QColor color);
    QColor color() const { return _color; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend class ManagementTestSeam;

    QStringList _lines(int width) const;

    int _maxLines;
    QString _text;
    QColor _color;
};

// One server of the MCP screen: avatar, name, transport, live status, retry (in the error
// state), the enable switch and the menu, and the foldable list of its tools. It keeps only its
// fold state: the rest is read from the record, which the service changes in place.
class McpServerCard : public QWidget {
    Q_OBJECT
public:
    McpServerCard(McpService *service, McpServerStateView state, QWidget *parent = nullptr);

    // The record the card shows (the service makes a new one when a server is saved again).
    void setState(McpServerStateView state);
    const McpServerStateView &state() const { return _state; }
    QString name() const { return _state->config.name; }
    // Reads the record again.
    void refresh();

    void setUnfolded(bool unfolded);

    // "edit" or "delete".
    void handleAction(const QString &action);
    void showCardMenu();
    // Copies the exchange text; withSecrets asks first, since the clipboard then holds them.
    void copyAsJson(bool withSecrets = false);

    static constexpr int kBottomGap = 12;
    // How long the copy's result stays in the page's message bar.
    static constexpr int kCopyMessageMs = 2000;
    static constexpr int kMaxChipHeight = 120;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _restyle();
    void _fitChips();
    void _copy(bool withSecrets);

    McpService *_service;
    McpServerStateView _state;
    bool _unfolded = false;
    McpAvatar *_avatar;
    McpLinesLabel *_name;
    McpLinesLabel *_subtitle;
    QWidget *_dot;
    McpLinesLabel *_status;
    QToolButton *_retry;
    ModelSwitch *_switch;
    QToolButton *_menuButton;
    QWidget *_toolSection;
    McpToolsRow *_toolsRow;
    QScrollArea *_chipScroll;
    TileLayout *_chips;
    QStringList _chipTools; // the tools the chips show, to rebuild them only on a change
};
