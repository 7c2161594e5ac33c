#pragma once

#include "models/chat_message.h"

#include <qel_markdown/picture_decoder.h>

#include <QByteArray>
#include <QString>

#include <optional>

// Turns a picture file into an attachment the model services accept. The format is read from the
// bytes (never from the name); pictures over the caps are refused, large ones are scaled down and
// formats the services do not take are written as PNG, so one bad picture cannot make every later
// request of the conversation fail.
namespace pictures {

constexpr qint64 kMaxBytes = 20LL * 1024 * 1024;
constexpr qint64 kMaxPixels = 40LL * 1000 * 1000;
constexpr int kMaxSide = 2048;

// The extensions a drop considers at all (other files are ignored silently).
bool hasPictureExtension(const QString &path);

struct Result {
    std::optional<ImageAttachment> attachment;
    // The refusal to show when there is no attachment; empty when the file could not be read.
    QString error;
};

// Reads and checks one picture from its bytes; `path` is kept as the attachment's source.
Result fromBytes(const QByteArray &bytes, const QString &path);
// Reads the file first; a failed read gives neither attachment nor error text.
Result fromFile(const QString &path);

// Where an attachment's picture is read from: its bytes, else its file.
PictureSource sourceOf(const ImageAttachment &attachment);

} // namespace pictures
