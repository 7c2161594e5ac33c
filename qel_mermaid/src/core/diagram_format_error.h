#pragma once

#include <QString>

#include <exception>
#include <optional>

// A source a parser cannot use. Carries a message and, optionally, the piece of source at fault.
class DiagramFormatError : public std::exception {
public:
    explicit DiagramFormatError(QString message, std::optional<QString> source = std::nullopt);

    const QString &message() const { return m_message; }
    const std::optional<QString> &source() const { return m_source; }
    // The message, followed by a line feed and the offending source when there is one.
    QString toString() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    std::optional<QString> m_source;
    QByteArray m_what;
};
