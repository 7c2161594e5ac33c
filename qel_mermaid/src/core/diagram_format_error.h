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

    // Why, in the user's words (Chinese), for the error view; empty when there is nothing to add.
    const QString &reason() const { return _reason; }
    DiagramFormatError &&withReason(QString reason) &&;

    // The one failure for sources nested deeper than DiagramPipelineBase::maxNestingDepth.
    static DiagramFormatError nestedTooDeep(int limit);
    // A source of which no statement could be read: the reason names the first line after the
    // header (by its number in the source), or says that nothing follows the header.
    static DiagramFormatError nothingRead(const QString &message, const QString &source);
    // The reason for a line that could not be read: "第 N 行无法识别：…".
    static QString unreadableLine(qsizetype number, QStringView line);

private:
    QString _message;
    std::optional<QString> _source;
    QString _reason;
    QByteArray _what;
};
