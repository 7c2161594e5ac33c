#pragma once

#include "models/chat_message.h"
#include "controls/app_icon.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QPlainTextEdit;
class QVariantAnimation;

// Whether a message's call card is open and which of its rows shows its result. The chat panel
// keeps one per card so that both survive the bubble being made again.
struct ToolCallCardState {
    bool isExpanded = false;
    std::optional<int> selectedIndex;
};

// The texts and rules both call cards share.
namespace callcard {

// A call is done once its result is in and it no longer runs.
bool isDone(const ToolCall &call);
bool allDone(const QList<ToolCall> &calls);
int doneCount(const QList<ToolCall> &calls);
// Earliest start to latest finish (milliseconds) once every call is done and timed; else none.
std::optional<qint64> totalDurationMs(const QList<ToolCall> &calls);
// "850ms" below a second, "12.3s" from one on.
QString formatDuration(qint64 ms);
// The result as JSON with a two-space indent, raw when it is not JSON; results beyond
// kMaxShownChars are cut with a note instead of being laid out whole.
QString prettyResult(const std::optional<QString> &result);
// A text cut to kMaxShownChars with a note saying so; short texts pass unchanged.
QString cutForDisplay(const QString &text);
inline constexpr int kMaxShownChars = 200 * 1024;
// The height a read-only plain text box (8 px padding, 1 px frame) needs for `text` at `width`,
// at most `maxHeight`; only as much of the text is measured as can fill that height.
int plainTextBoxHeight(const QString &text, const QFont &font, int width, int maxHeight);
// A read-only box of selectable monospace text that scrolls vertically (results, error texts).
QPlainTextEdit *makeTextBox(QWidget *parent, const QString &objectName);
// The renderer's monospace face at `px` logical pixels.
QFont monospaceFont(qreal px);
// The text form of an argument: a string as it is, other values as compact JSON, "" when missing.
QString argument(const ToolCall &call, const char *key);

} // namespace callcard

// What makes a call card: the calls and the panel's state for them.
struct CallCardOptions {
    QList<ToolCall> calls;
    bool isExpanded = false;
    std::optional<int> selectedIndex;
    std::function<void()> onToggle;                   // header tapped
    std::function<void(std::optional<int>)> onSelect; // a row that can open tapped
    // False once the message no longer streams: a call without a result is then unfinished.
    bool isStreaming = true;
};

// The common body of the tool-call and the skill-call card: a header with the progress or the
// finished count and, when expanded, one painted row per call; a failed row opens a box with its
// result. Everything but the result box is painted; updates change the card in place.
class CallSummaryCard : public QWidget {
    Q_OBJECT
public:
    enum class Mark { running, success, failure, unfinished };

    void setCalls(const QList<ToolCall> &calls);
    void setExpanded(bool expanded);
    void setSelectedIndex(std::optional<int> index);
    void setStreaming(bool streaming);
    const CallCardOptions &options() const { return _options; }

    // What the header says now (title and, when known, " · " and the duration).
    QString titleText() const;
    bool showsHeaderSpinner() const;
    Mark markFor(int row) const;
    bool canOpen(int row) const;
    // Where the header and row i are drawn (row i only while expanded).
    QRect headerRect() const;
    QRect rowRect(int row) const;
    // The result box on screen, or none.
    QPlainTextEdit *resultBox() const { return _resultBox; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    explicit CallSummaryCard(CallCardOptions options, QWidget *parent);
    // Brings the result box, the spinner and the geometry in line with the options.
    void _changed();

    // What tells the two cards apart. _title gets done < 0 for an answer that ended with calls
    // left unfinished.
    virtual QString _title(int done, int total, bool allDone) const = 0;
    virtual QString _rowLabel(const ToolCall &call) const = 0;
    virtual QString _rowSummary(const ToolCall &call) const = 0;
    virtual AppIcon _rowIcon(const ToolCall &call) const = 0;
    virtual void _paintHeaderIcon(QPainter &p, const QRectF &rect) const = 0;
    virtual QColor _accent() const = 0; // spinner colour
    virtual QColor _titleColor() const = 0;
    virtual QColor _rowLabelColor() const = 0;
    virtual QColor _rowIconColor() const = 0;
    virtual QColor _background() const = 0;
    virtual QColor _border() const = 0;
    virtual QColor _divider() const = 0;
    virtual bool _checkWhenFinished() const = 0; // a green check in the header once all are done

    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QString _baseTitle() const;
    int _rowAt(QPoint pos) const;
    bool _anySpinner() const;
    void _syncResultBox();
    void _syncSpinner();
    int _resultBoxHeight(int width) const;
    void _paintSpinner(QPainter &p, const QRectF &rect, const QColor &color) const;

    CallCardOptions _options;
    QPlainTextEdit *_resultBox = nullptr;
    int _resultRow = -1;
    QString _resultShown;
    QVariantAnimation *_spin;
};

// The card of an answer's tool calls that are not skill calls: file, search and shell tools,
// web search and MCP tools, with their Chinese labels and one-line argument summaries.
class ToolCallSummaryCard : public CallSummaryCard {
    Q_OBJECT
public:
    explicit ToolCallSummaryCard(CallCardOptions options, QWidget *parent = nullptr);

    static QString labelFor(const QString &toolName);
    static char32_t iconFor(const QString &toolName);
    static QString summaryFor(const ToolCall &call);

protected:
    QString _title(int done, int total, bool allDone) const override;
    QString _rowLabel(const ToolCall &call) const override { return labelFor(call.name); }
    QString _rowSummary(const ToolCall &call) const override { return summaryFor(call); }
    AppIcon _rowIcon(const ToolCall &call) const override { return AppIcon::iconfont(iconFor(call.name)); }
    void _paintHeaderIcon(QPainter &p, const QRectF &rect) const override;
    QColor _accent() const override;
    QColor _titleColor() const override;
    QColor _rowLabelColor() const override;
    QColor _rowIconColor() const override;
    QColor _background() const override;
    QColor _border() const override;
    QColor _divider() const override;
    bool _checkWhenFinished() const override { return false; }
};
