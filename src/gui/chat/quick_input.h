#pragma once

#include "models/quick_input.h"
#include "controls/overlay_dialog.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ClickAwayWatcher;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;
class SettingsProvider;

// The quick inputs whose name or, failing that, content contains `query` (lower-cased); all for
// an empty query, in the settings' order.
QList<QuickInput> filterQuickInputs(const QList<QuickInput> &all, const QString &query);

// The popup above the composer's text field listing matching quick inputs, with a last row that
// opens the manager. It sits in the window's overlay with its bottom-left corner 4 px above the
// field's top-left corner; a press outside it dismisses it (and still reaches what it hits).
class QuickInputPopup : public QWidget {
    Q_OBJECT
public:
    QuickInputPopup(QList<QuickInput> matches, QWidget *anchor, std::function<void(const QuickInput &)> onSelect,
                    std::function<void()> onDismiss, std::function<void()> onManage);
    ~QuickInputPopup() override;

    const QList<QuickInput> &matches() const { return _matches; }
    void place();
    // The keys of the text field below: Up and Down move the highlight among the rows (the
    // manage row last, going round), Enter takes the highlighted row. Nothing without matches.
    int highlighted() const { return _rows.isEmpty() ? -1 : _highlighted; }
    void moveHighlight(int step);
    bool activateHighlighted();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QuickInput> _matches;
    QPointer<QWidget> _anchor;
    QImage _backdrop; // the blurred window content under the popup
    QList<QPointer<QWidget>> _rows;
    QPointer<QScrollArea> _scroll;
    int _highlighted = 0;
    ClickAwayWatcher *_clickAway = nullptr;
};

// The modal manager of quick inputs: the list with edit and delete buttons, and "添加".
class QuickInputManagerDialog : public OverlayDialog {
    Q_OBJECT
public:
    QuickInputManagerDialog(QWidget *context, std::shared_ptr<SettingsProvider> settings);

    // The add dialog (no item) or the edit dialog of `item`; the delete confirmation.
    OverlayDialog *showEditDialog(const std::optional<QuickInput> &item);
    OverlayDialog *confirmDelete(const QuickInput &item);

private:
    void _rebuild();

    std::shared_ptr<SettingsProvider> _settings;
    QVBoxLayout *_listLayout = nullptr;
    QWidget *_list = nullptr;
};

// Opens the manager over the window of `context` and returns at once.
QuickInputManagerDialog *showQuickInputManager(QWidget *context, std::shared_ptr<SettingsProvider> settings);
