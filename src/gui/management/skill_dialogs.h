#pragma once

#include "models/skill.h"
#include "utils/future.h"
#include "controls/overlay_dialog.h"

#include <QAbstractButton>

#include <optional>

class QPushButton;
class QVBoxLayout;

// A question over the window: title, content, "取消" and a confirming button. The answer is
// yes only for the confirming button; "取消", a press outside and Escape answer no.
class SkillAlertDialog : public OverlayDialog {
    Q_OBJECT
public:
    SkillAlertDialog(QWidget *context, const QString &title, const QString &confirmLabel, bool destructive);
    // Gone without an answer (its window closed): the answer is no.
    ~SkillAlertDialog() override;

    // Settles once, when the dialog closes.
    Future<bool> answer() const { return _answer.future(); }
    QVBoxLayout *content() const { return _content; }
    QPushButton *confirmButton() const { return _confirm; }
    QPushButton *cancelButton() const { return _cancel; }

private:
    void _finish(bool yes);

    Promise<bool> _answer;
    QVBoxLayout *_content;
    QPushButton *_confirm;
    QPushButton *_cancel;
};

// Asks whether to delete the skill, naming its source, its folder and, for a linked skill,
// that only the link goes. Without an overlay the answer is no.
Future<bool> askDeleteSkill(QWidget *context, const SkillMeta &skill);

struct SkillInstallOptions {
    SkillInstallScope scope = SkillInstallScope::global;
    SkillConflictStrategy strategy = SkillConflictStrategy::cancel;
};

// A round choice of the options dialog.
class SkillRadio : public QAbstractButton {
    Q_OBJECT
public:
    SkillRadio(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The drop-down of the conflict strategy: a filled field that opens the app's menu.
class SkillStrategyField : public QAbstractButton {
    Q_OBJECT
public:
    explicit SkillStrategyField(QWidget *parent = nullptr);

    SkillConflictStrategy strategy() const { return _strategy; }
    void setStrategy(SkillConflictStrategy strategy);
    QSize sizeHint() const override { return QSize(200, 44); }

    // In menu order: cancel, overwrite, rename.
    static QString label(SkillConflictStrategy strategy);

signals:
    void strategyChanged(SkillConflictStrategy strategy);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _openMenu();
    SkillConflictStrategy _strategy = SkillConflictStrategy::cancel;
};

// The options of an import: where to install (the project only with a workspace) and what to do
// when the skill's folder exists. Settles with the choice, or none when not confirmed.
class SkillImportOptionsDialog : public SkillAlertDialog {
    Q_OBJECT
public:
    SkillImportOptionsDialog(QWidget *context, const QString &workspacePath);

    SkillInstallOptions options() const { return _options; }
    Future<std::optional<SkillInstallOptions>> result() const;

private:
    SkillInstallOptions _options;
};

Future<std::optional<SkillInstallOptions>> askInstallOptions(QWidget *context, const QString &workspacePath);
