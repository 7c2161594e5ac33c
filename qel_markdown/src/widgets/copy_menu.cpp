/*
 * Builds the context menu of selectable text and connects its two entries to the caller's
 * callbacks.
 */
#include "widgets/copy_menu.h"

#include <QKeySequence>
#include <QMenu>
#include <QPoint>

void showCopyMenu(QWidget *owner, const QPoint &globalPos, bool canCopy, std::function<void()> copy,
                  std::function<void()> selectAll)
{
    auto *menu = new QMenu(owner);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // With `owner` as the context object, neither callback runs once it is destroyed.
    QAction *copyAction = menu->addAction(QStringLiteral("复制"), owner, std::move(copy));
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(canCopy);
    QAction *all = menu->addAction(QStringLiteral("全选"), owner, std::move(selectAll));
    all->setShortcut(QKeySequence::SelectAll);
    menu->popup(globalPos);
}
