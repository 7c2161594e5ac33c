#pragma once

#include "mcp/mcp_server_config.h"
#include "utils/future.h"
#include "controls/overlay_dialog.h"

#include <QStringList>

#include <functional>
#include <optional>

class DialogButton;
class QBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class McpSecretText;
class McpTransportOption;

// The frame the MCP dialogs share: the title with the close button on top, and a rule over
// "取消" and a filled confirming button (returned) at the bottom.
namespace mcpdialog {
QVBoxLayout *frame(OverlayDialog *dialog, const QString &title, int belowTitle);
DialogButton *foot(OverlayDialog *dialog, QVBoxLayout *root, const QString &confirmLabel);
} // namespace mcpdialog

// The form that adds an MCP server or changes one: name, transport, and the fields of that
// transport. It checks the shown fields on save, builds the configuration and hands it to
// onSubmit without waiting; it never touches the service itself.
class McpServerDialog : public OverlayDialog {
    Q_OBJECT
public:
    using Submit = std::function<Future<Unit>(const McpServerConfig &)>;

    // `takenNames`: the names of the servers there are now; another server's name is refused.
    McpServerDialog(QWidget *context, std::optional<McpServerConfig> initial, QStringList takenNames, Submit onSubmit);
    static McpServerDialog *open(QWidget *context, std::optional<McpServerConfig> initial, QStringList takenNames,
                                 Submit onSubmit);

    McpTransportType type() const { return _type; }
    // The other transport's texts stay and come back when it is chosen again.
    void setType(McpTransportType type);
    // Checks the form; when it passes, submits and closes. True when submitted.
    bool submit();

    // Lines of KEY=VALUE: the first "=" splits, both sides trimmed; lines without "=" or that
    // begin with it are skipped; a later key replaces the value in the earlier one's place.
    static McpStringMap parseKv(const QString &text);
    static QString kvText(const McpStringMap &map);

private:
    QWidget *_buildBody();
    QLineEdit *_lineField(QVBoxLayout *column, const QString &label, const QString &hint, QLabel **error,
                          const QString &objectName);
    McpSecretText *_secretField(QVBoxLayout *column, const QString &label, const QString &hint,
                                const QString &objectName);
    QLabel *_errorLabel(const QString &objectName);
    void _restyle();
    bool _validate();
    // What the form holds, to tell whether the user has typed anything.
    QStringList _formText() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    std::optional<McpServerConfig> _initial;
    QStringList _takenNames;
    Submit _onSubmit;
    McpTransportType _type = McpTransportType::stdio;
    QString _initialArgsText;

    QLineEdit *_name = nullptr;
    QLineEdit *_command = nullptr;
    QLineEdit *_args = nullptr;
    McpSecretText *_env = nullptr;
    QLineEdit *_url = nullptr;
    McpSecretText *_headers = nullptr;
    QLabel *_nameError = nullptr;
    QLabel *_commandError = nullptr;
    QLabel *_urlError = nullptr;
    QWidget *_stdioFields = nullptr;
    QWidget *_httpFields = nullptr;
    McpTransportOption *_stdioOption = nullptr;
    McpTransportOption *_httpOption = nullptr;
    QBoxLayout *_options = nullptr;
};
