#include "diagrams/pie/pie_parser.h"

#include "core/diagram_format_error.h"
#include "core/diagram_text_patterns.h"

#include <QRegularExpression>

namespace {

using P = DiagramTextPatterns;

struct PiePatterns {
    QRegularExpression headerTitle, header, showData, title, section;
};

const PiePatterns &patterns()
{
    static const PiePatterns p = [] {
        const QString s = P::space();
        const QString any = P::anyButLineEnd();
        return PiePatterns{
            // ^pie\s+title\s+(.+)$  (any case)
            QRegularExpression(QStringLiteral("^") + P::caseless(u"pie") + s + QStringLiteral("+") +
                               P::caseless(u"title") + s + QStringLiteral("+(") + any + QStringLiteral("+)\\z")),
            // ^pie\s*$  (any case)
            QRegularExpression(QStringLiteral("^") + P::caseless(u"pie") + s + QStringLiteral("*\\z")),
            // ^showData\s*$  (any case)
            QRegularExpression(QStringLiteral("^") + P::caseless(u"showData") + s + QStringLiteral("*\\z")),
            // ^title\s+(.+)$  (any case)
            QRegularExpression(QStringLiteral("^") + P::caseless(u"title") + s + QStringLiteral("+(") + any +
                               QStringLiteral("+)\\z")),
            // ^"([^"]+)"\s*:\s*([\d.]+)$
            QRegularExpression(QStringLiteral("^\"([^\"]+)\"") + s + QStringLiteral("*:") + s +
                               QStringLiteral("*([0-9.]+)\\z")),
        };
    }();
    return p;
}

// Digits with at most one point and at least one digit; anything else is no number.
double readValue(const QString &text)
{
    if (text.count(QLatin1Char('.')) > 1 || text == QLatin1String("."))
        throw DiagramFormatError(QStringLiteral("Invalid double"), text);
    // Locale-independent; a value too large for a double reads as infinity, a too small one as 0.
    return text.toDouble();
}

} // namespace

PieModel PieParser::parse(const QString &source)
{
    const PiePatterns &p = patterns();
    PieModel model;
    for (const QString &raw : source.split(QLatin1Char('\n'))) {
        const QString line = DiagramTextPatterns::trimmed(raw);
        if (line.isEmpty())
            continue;
        if (const auto m = p.headerTitle.match(line); m.hasMatch()) {
            model.title = DiagramTextPatterns::trimmed(m.captured(1));
        } else if (p.header.match(line).hasMatch() || p.showData.match(line).hasMatch()) {
            continue;
        } else if (const auto t = p.title.match(line); t.hasMatch()) {
            model.title = DiagramTextPatterns::trimmed(t.captured(1));
        } else if (const auto sec = p.section.match(line); sec.hasMatch()) {
            model.sections.append({sec.captured(1), readValue(sec.captured(2))});
        }
    }
    if (model.sections.isEmpty())
        throw DiagramFormatError(QStringLiteral("No pie sections found in input:\n") + source);
    return model;
}
