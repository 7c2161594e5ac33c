/*
 * Blurs images by sliding an averaging window along rows and then columns, three times over.
 * blurImage works in place on 32-bit premultiplied pixels, while blurredCopy shrinks the image
 * first when sigma is above 8 and enlarges the result.
 */
#include "controls/image_blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// One box pass of radius r along rows (or columns) of premultiplied ARGB pixels.
void _boxPass(QRgb *pixels, int length, int count, int stride, int step, int r, std::vector<QRgb> &line)
{
    if (r <= 0)
        return;
    // The line is copied first because the output overwrites pixels that the window has yet to
    // subtract.
    line.resize(length);
    const int window = 2 * r + 1;
    for (int n = 0; n < count; ++n) {
        QRgb *start = pixels + n * stride;
        for (int i = 0; i < length; ++i)
            line[i] = start[i * step];
        std::array<int, 4> sum{0, 0, 0, 0};
        const auto add = [&sum](QRgb c, int sign) {
            sum[0] += sign * int(qAlpha(c));
            sum[1] += sign * int(qRed(c));
            sum[2] += sign * int(qGreen(c));
            sum[3] += sign * int(qBlue(c));
        };
        // Edges repeat the outermost pixel.
        const auto at = [&line, length](int i) { return line[std::clamp(i, 0, length - 1)]; };
        // With r = 1 and values 10, 20, 60, the first sum is 10 + 10 + 20 = 40, written as 13;
        // dropping 10 and adding 60 gives 90, written as 30.
        for (int i = -r; i <= r; ++i)
            add(at(i), 1);
        for (int i = 0; i < length; ++i) {
            start[i * step] = qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
            add(at(i - r), -1);
            add(at(i + r + 1), 1);
        }
    }
}

} // namespace

void blurImage(QImage &image, qreal sigma)
{
    if (sigma <= 0 || image.isNull())
        return;
    // Premultiplied colours keep the hidden colour of transparent pixels from bleeding into their
    // neighbours.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three boxes of width w approximate a Gaussian when w*w = 4*sigma*sigma + 1.
    const int r = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    auto *pixels = reinterpret_cast<QRgb *>(image.bits());
    const int w = image.width();
    const int h = image.height();
    const int stride = int(image.bytesPerLine() / 4);
    std::vector<QRgb> line;
    for (int pass = 0; pass < 3; ++pass) {
        _boxPass(pixels, w, h, stride, 1, r, line);
        // Columns reuse the same pass with the two strides swapped.
        _boxPass(pixels, h, w, 1, stride, r, line);
    }
}

QImage blurredCopy(const QImage &image, qreal sigma)
{
    // A sigma of 20 becomes 5 on a copy a quarter as wide and high; the lower bound of 1 keeps
    // thin images from vanishing.
    const qreal scale = sigma > 8 ? 4.0 : 1.0;
    QImage small = image
                       .scaled(std::max(1, int(image.width() / scale)), std::max(1, int(image.height() / scale)),
                               Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    blurImage(small, sigma / scale);
    QImage out = small.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    out.setDevicePixelRatio(image.devicePixelRatio());
    return out;
}
