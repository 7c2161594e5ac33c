/*
 * Builds the error for a diagram source that cannot be parsed, holding one text for what() and a
 * separate Chinese reason for display. The factories create the error first and attach the reason
 * afterwards through withReason, so what() does not contain it.
 */
#include "core/diagram_format_error.h"

#include <solvane_base/ecma_regex.h>

#include <QStringList>

// _message and _source are declared before _what, so they are already set when toString() reads
// them here.
DiagramFormatError::DiagramFormatError(QString message, std::optional<QString> source)
    : _message(std::move(message)), _source(std::move(source)), _what(toString().toUtf8())
{
}

QString DiagramFormatError::toString() const { return _source ? _message + QLatin1Char('\n') + *_source : _message; }

DiagramFormatError &&DiagramFormatError::withReason(QString reason) &&
{
    _reason = std::move(reason);
    return std::move(*this);
}

DiagramFormatError DiagramFormatError::nestedTooDeep(int limit)
{
    return DiagramFormatError(QStringLiteral("Diagram is nested deeper than %1 levels").arg(limit))
        .withReason(QStringLiteral("图表嵌套超过 %1 层").arg(limit));
}

QString DiagramFormatError::unreadableLine(qsizetype number, QStringView line)
{
    constexpr qsizetype shown = 60;
    const QStringView text = ecmaTrimmed(line);
    const QString quoted = text.size() > shown ? text.first(shown).toString() + QStringLiteral("…") : text.toString();
    // The quoted line goes in last, so a "%1" inside it is left alone.
    return QStringLiteral("第 %1 行无法识别：%2").arg(number).arg(quoted);
}

DiagramFormatError DiagramFormatError::nothingRead(const QString &message, const QString &source)
{
    const QStringList lines = source.split(u'\n');
    bool header = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QStringView line = ecmaTrimmed(lines[i]);
        if (line.isEmpty() || line.startsWith(u"%%"))
            continue;
        if (!header) {
            header = true;
            continue;
        }
        return DiagramFormatError(message).withReason(unreadableLine(i + 1, line));
    }
    return DiagramFormatError(message).withReason(QStringLiteral("图表标题行之后没有内容"));
}
