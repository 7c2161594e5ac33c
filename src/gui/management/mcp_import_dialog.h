#pragma once

#include "mcp/mcp_server_exchange.h"
#include "utils/future.h"
#include "controls/overlay_dialog.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

class DialogButton;
class McpService;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

// The paste-JSON import: reads the text while the user types (at most every 200 ms), shows per
// server what would be started (command line, environment names, address), and adds the new
// servers to the service switched off. A name that exists already is skipped, never replaced.
class McpImportDialog : public OverlayDialog {
    Q_OBJECT
public:
    McpImportDialog(QWidget *context, McpService *service);
    static McpImportDialog *open(QWidget *context, McpService *service);

    static constexpr int kParseIntervalMs = 200;
    // How long the result stays in the page's message bar.
    static constexpr int kResultMessageMs = 3000;

    void setText(const QString &text);
    // Reads the text now if a read is due.
    void parseNow();
    const McpExchangeReading &reading() const { return _reading; }
    // Adds the servers read; settles when the dialog has closed.
    Future<Unit> importServers();

    // "已导入 N 个服务器", or with the skipped names counted.
    static QString resultMessage(int imported, int skipped);

private:
    friend class ManagementTestSeam;

    void _onTextChanged();
    void _parse();
    void _showReading();
    QWidget *_entryView(const McpExchangeEntry &entry, bool exists);
    void _restyle();

    QPointer<QWidget> _context;
    QPointer<McpService> _service;
    McpExchangeReading _reading;
    QPlainTextEdit *_text = nullptr;
    QWidget *_errorRow = nullptr;
    QLabel *_errorIcon = nullptr;
    QLabel *_error = nullptr;
    QLabel *_countLine = nullptr;
    QScrollArea *_previewScroll = nullptr;
    QWidget *_preview = nullptr;
    QVBoxLayout *_previewColumn = nullptr;
    DialogButton *_importButton = nullptr;
    QTimer _parseTimer;
    QElapsedTimer _sinceParse;
    bool _dirty = false;
    bool _importing = false;
    int _parseCount = 0;
};
