#pragma once

#include <functional>

class QPoint;
class QWidget;

// The menu of selectable text in answers: "复制" (enabled with a selection) and "全选", in the
// interface's language wherever it opens. Shown without a nested event loop and deleted on
// close: the owner may go while it is open.
void showCopyMenu(QWidget *owner, const QPoint &globalPos, bool canCopy, std::function<void()> copy,
                  std::function<void()> selectAll);
