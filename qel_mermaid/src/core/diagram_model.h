#pragma once

// Base of every parsed diagram; each kind adds its own fields.
struct DiagramModel {
    virtual ~DiagramModel() = default;
};

// Base of every laid-out diagram. All coordinates of a layout model are absolute positions in a
// canvas of width x height logical pixels, origin top left, y growing downwards.
struct LayoutModel {
    double width = 0;
    double height = 0;
    virtual ~LayoutModel() = default;
};
