#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Where the encoded bytes of a picture are: in memory, in the Base64 part of a "data:" URL, or in
// a file (a path beginning with ":/" names the application's resources).
struct PictureSource {
    QByteArray bytes;
    QString dataUrl;
    QString path;
};

struct PictureRequest {
    PictureSource source;
    // Device pixels the picture is shown in; a larger picture is decoded scaled down into it,
    // keeping its aspect (never scaled up). Empty: the natural size.
    QSize bound;
    // Scaled down until it covers `bound` rather than fits into it (cropped thumbnails).
    bool cover = false;
    // The orientation a camera recorded is applied.
    bool autoTransform = false;
};

struct DecodedPicture {
    QImage image;       // null: no picture (unreadable, not a picture, or over the limits)
    QSize naturalSize;  // the picture's own size, oriented
    QByteArray encoded; // the bytes that were decoded
};

// The one decoder of pictures in the app. The work happens on one worker thread that owns its
// objects; results come back on the UI thread, so a large picture never holds the UI thread, and
// what is kept is the picture at the size it is shown, not at its own.
class PictureDecoder {
public:
    // Checked for every picture: a small file must not expand into gigabytes.
    static constexpr qsizetype kMaxBytes = 20 * 1024 * 1024;
    static constexpr qint64 kMaxPixels = 64LL * 1024 * 1024;

    // Holding it keeps a job wanted; dropping it (on the UI thread) means its result is never
    // delivered, and a job not started yet is skipped.
    using Ticket = std::shared_ptr<void>;

    // Decodes on the worker; `done` runs on the UI thread.
    static Ticket decode(PictureRequest request, std::function<void(const DecodedPicture &)> done);

    // Any other picture work (reading, scaling, encoding) on the same worker.
    template <typename T> static Ticket run(std::function<T()> work, std::function<void(const T &)> done)
    {
        auto result = std::make_shared<std::optional<T>>();
        return _post([work = std::move(work), result] { result->emplace(work()); },
                     [done = std::move(done), result] { done(**result); });
    }

    // The decoding itself, on the calling thread: what the worker runs.
    static DecodedPicture decodeNow(const PictureRequest &request);
    // The picture's size from its header only (cheap, any thread); invalid when it cannot be read
    // or is over the limits. A "data:" URL is read from the start of its Base64 part.
    static QSize sizeOf(const PictureSource &source, bool autoTransform = false);

private:
    static Ticket _post(std::function<void()> work, std::function<void()> deliver);
};
