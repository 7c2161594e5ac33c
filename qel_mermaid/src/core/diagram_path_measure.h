#pragma once

#include <QList>
#include <QPainterPath>
#include <QPointF>

#include <utility>
#include <vector>

// Lengths of a path's contours and the pieces between two distances along them, for lines and
// curves alike (curves are measured by their arc length, and pieces of curves stay curves).
// Contours of length 0 are left out.
class DiagramPathMeasure {
public:
    explicit DiagramPathMeasure(const QPainterPath &path);

    int contourCount() const { return int(_contours.size()); }
    double length(int contour) const;
    // The point at that distance along the contour (clamped to its ends).
    QPointF pointAt(int contour, double distance) const;
    // The piece of the contour from one distance to another (clamped), as an open path.
    QPainterPath extract(int contour, double from, double to) const;

private:
    struct Segment {
        bool cubic = false;
        QPointF p0, p1, p2, p3;
        double start = 0;
        double length = 0;
        std::vector<double> table; // arc length at t = i / (size - 1), cubic only
        double tAt(double localDistance) const;
        QPointF at(double t) const;
    };
    struct Contour {
        std::vector<Segment> segments;
        double length = 0;
    };
    std::vector<Contour> _contours;
};

// The [start, end] stretches of a dash pattern along a length: a dash first, then a gap, and so
// on; the last dash ends at the length. A dash of 0 or less draws the whole length.
QList<std::pair<double, double>> diagramDashIntervals(double length, double dash, double gap);

// The dashes of a path, contour by contour, each its own open path; the pattern restarts on every
// contour and runs on through its bends and curves.
QList<QPainterPath> diagramDashes(const QPainterPath &path, double dash, double gap);
