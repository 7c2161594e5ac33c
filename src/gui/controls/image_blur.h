#pragma once

#include <QImage>

// Blurs an image in place with three box passes, close to a Gaussian of the given sigma
// (pixels of the image).
void blurImage(QImage &image, qreal sigma);

// The image blurred at `sigma` and drawn back at its size; cheap for a large sigma because it
// blurs a reduced copy.
QImage blurredCopy(const QImage &image, qreal sigma);
