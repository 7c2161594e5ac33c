#pragma once

#include "controls/app_icon.h"

#include <QPoint>
#include <QString>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

class QWidget;

struct ContextMenuEntry;
using ContextMenuEntries = std::vector<ContextMenuEntry>;

// A submenu's entries, or none (a submenu may be given and yet empty). Not a std::optional: that
// needs its entries' type complete here, which the entries' own variant cannot be.
class ContextSubmenu {
public:
    ContextSubmenu();
    ContextSubmenu(ContextMenuEntries entries);
    ContextSubmenu(const ContextSubmenu &other);
    ContextSubmenu(ContextSubmenu &&other) noexcept;
    ContextSubmenu &operator=(ContextSubmenu other) noexcept;
    ~ContextSubmenu();
    explicit operator bool() const { return _given; }
    const ContextMenuEntries &operator*() const { return _entries; }
    const ContextMenuEntries *operator->() const { return &_entries; }

private:
    ContextMenuEntries _entries;
    bool _given = false;
};

// One choosable line of the popup menu. Build it with the fields you need, in this order:
//   ContextMenuItem{.label = u"删除"_s, .icon = AppIcon::iconfont(0xE673), .onTap = [] { ... }}
struct ContextMenuItem {
    // (Every field has an initializer so that designated initializers may leave any out.)
    QString label{};                         // one line, cut with an ellipsis
    AppIcon icon{};                          // drawn in the text colour
    std::function<QWidget *()> iconWidget{}; // makes a view for the 18 px icon cell; wins over icon
    std::function<void()> onTap{};           // runs after the whole menu is gone; none: clicks do nothing
    std::optional<bool> checked{};           // given: a checkable item; true draws a check mark
    ContextSubmenu submenu{};                // opens beside the item when the pointer rests on it
};

// A thin line between groups of items.
struct ContextMenuSeparator {};

struct ContextMenuEntry : std::variant<ContextMenuItem, ContextMenuSeparator> {
    using variant::variant;
};

// Opens the app's popup menu in the nearest overlay of `context` with its top-left corner at
// `globalPosition`, moved to stay 5 px inside the window (a level taller than the window scrolls).
// It closes when an item with an action is clicked (before the action runs), on a press anywhere
// outside it (the press still reaches what it hits) and when the window's size changes. Returns
// at once; nothing happens without an overlay.
void showContextMenu(QWidget *context, ContextMenuEntries entries, QPoint globalPosition);

// The width a level of these entries takes: 140 to 360 px by its longest label.
int contextMenuWidth(const ContextMenuEntries &entries);
// The height placement reckons with for a level: 36 per item, 10 per separator, plus 12.
int contextMenuHeightEstimate(const ContextMenuEntries &entries);
