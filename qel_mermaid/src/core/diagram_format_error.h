#pragma once

#include <QString>

#include <exception>
#include <optional>

// A source a parser cannot use. Carries a message and, optionally, the piece of source at fault.
class DiagramFormatError : public std::exception {
public:
    explicit DiagramFormatError(QString message, std::optional<QString> source = std::nullopt);

    const QString &message() const { return _message; }
    const std::optional<QString> &source() const { return _source; }
    // The message, followed by a line feed and the offending source when there is one.
    QString toString() const;
    const char *what() const noexcept override { return _what.constData(); }

    // The one failure for sources nested deeper than DiagramPipelineBase::maxNestingDepth.
    static DiagramFormatError nestedTooDeep(int limit);

private:
    QString _message;
    std::optional<QString> _source;
    QByteArray _what;
};
