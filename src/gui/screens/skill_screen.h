#pragma once

#include "models/skill.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class CardGrid;
class QLabel;
class QScrollArea;
class QStackedWidget;
class SkillCard;
class SkillProvider;

// The page that keeps the skills: a card per skill found in the personal and the project
// skills folder, with its switch and a menu to delete it; import and refresh in the header.
// It holds no skills of its own: it shows the provider's list and follows its notifications.
class SkillScreen : public QWidget {
    Q_OBJECT
public:
    explicit SkillScreen(SkillProvider *skills, QWidget *parent = nullptr);

    // 4 columns from 1400 px of body width, 3 from 1100, 2 from 650, else 1.
    static int columnsFor(int bodyWidth);
    int columns() const;
    // The cards in grid order.
    QList<SkillCard *> cards() const;
    // "loading", "empty" or "grid".
    QString state() const;

    // Reloads the list from the folders.
    void refresh();
    // The import menu (archive or folder) at a global position.
    void showImportMenu(QPoint globalPosition);
    void importZip();
    void importFolder();
    void showSkillContextMenu(const SkillMeta &skill, QPoint globalPosition);
    // Asks first; deletes through the provider and tells the outcome in a toast.
    void confirmDeleteSkill(const SkillMeta &skill);

    // The global point 8 px left of the view's right edge and `dy` below its bottom edge.
    static QPoint menuAnchor(const QWidget *view, int dy = 0);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_buildHeader();
    void _sync();
    void _relayout();
    void _restyle();
    void _import(bool fromArchive);
    void _toast(const QString &text);

    QPointer<SkillProvider> _skills;
    QStackedWidget *_body;
    QWidget *_loading;
    QLabel *_empty;
    QScrollArea *_scroll;
    CardGrid *_grid;
};
