#pragma once

#include "controls/overlay.h"

#include <QAbstractAnimation>
#include <QBuffer>
#include <QImage>
#include <QRect>
#include <QtTest>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace widgettest {

// A shown window whose page (given, or a plain widget) fills it, under the window's overlay.
struct OverlayHost {
    explicit OverlayHost(QSize size = QSize(800, 600), QWidget *content = nullptr)
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        page = content ? content : new QWidget;
        page->setParent(window.get());
        page->setGeometry(window->rect());
        overlay = Overlay::install(window.get());
        window->show();
        exposed = QTest::qWaitForWindowExposed(window.get());
    }

    QPoint global(QPoint local) const { return window->mapToGlobal(local); }

    std::unique_ptr<QWidget> window;
    QWidget *page = nullptr;
    Overlay *overlay = nullptr;
    bool exposed = false;
};

// The horizontal extent of the pixels in `area` that stand out from `background` (text ink).
inline int inkWidth(const QImage &image, const QRect &area, const QColor &background)
{
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    const QRect r = area & img.rect();
    int left = r.right() + 1;
    int right = r.left() - 1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            const int diff = std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                             std::abs(c.blue() - background.blue()) + std::abs(c.alpha() - background.alpha());
            if (diff > 120) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    return right < left ? 0 : right - left + 1;
}

// A picture of one colour, encoded as PNG.
inline QByteArray pngBytes(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Texts that a rich-text guess would turn into markup, an image and a link.
inline QString markupLookingText() { return QStringLiteral("<b>bold</b><img src=/tmp/x.png>&amp;"); }

} // namespace widgettest

namespace widgettest {

// What the widget itself paints (with its children), on a transparent image: no parent
// background shows through.
inline QImage paintOnly(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

// No animation below `widget` (its own included) is running: what a sheet waits for.
inline bool animationsSettled(const QWidget *widget)
{
    const auto animations = widget->findChildren<QAbstractAnimation *>();
    return std::none_of(animations.begin(), animations.end(),
                        [](QAbstractAnimation *a) { return a->state() == QAbstractAnimation::Running; });
}

inline bool nearColor(const QColor &a, const QColor &b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) < tolerance && std::abs(a.green() - b.green()) < tolerance &&
           std::abs(a.blue() - b.blue()) < tolerance;
}

} // namespace widgettest
