/*
 * Construction opens the reply, feed passes bytes through the decoder to the reader, and
 * feedInPieces sends a whole reply and ends it.
 */
#pragma once

#include "llm/providers/reply_reader.h"

#include <solvane_base/utf8_decoder.h>

#include <cstdlib>
#include <memory>

// Socket bytes -> strict UTF-8 -> one protocol's reply reader, counting the events it makes.
struct ReaderPipeline {
    Utf8StreamDecoder decoder;
    std::unique_ptr<ReplyReader> reader;
    qint64 texts = 0;
    qint64 events = 0;
    QByteArray chunk;

    explicit ReaderPipeline(std::unique_ptr<ReplyReader> r,
                            const QString &contentType = QStringLiteral("text/event-stream"))
        : reader(std::move(r))
    {
        // The callback captures this, so the pipeline must not be moved while the reader can still
        // emit.
        reader->setOutput([this](StreamEvent e) {
            ++events;
            if (e.type == StreamEventType::text)
                ++texts;
            else if (e.type == StreamEventType::error)
                std::abort(); // a benchmark stream is well-formed
            return true;
        });
        ReplyHead head;
        head.contentType = contentType;
        reader->begin(head);
    }
    void feed(const QByteArray &bytes)
    {
        if (!decoder.decode(bytes, chunk))
            std::abort();
        // A piece that ends inside a multi-byte character may complete no text yet.
        if (!chunk.isEmpty())
            reader->read(chunk);
    }
    void feedInPieces(const QByteArray &data, qsizetype piece)
    {
        // A piece of zero would never advance; 10 bytes with piece 4 go as 4, 4 and 2.
        for (qsizetype at = 0; at < data.size(); at += piece)
            feed(data.sliced(at, qMin(piece, data.size() - at)));
        reader->finish();
    }
};
