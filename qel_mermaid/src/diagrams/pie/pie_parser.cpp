#include "diagrams/pie/pie_parser.h"

#include "core/diagram_format_error.h"
#include "core/diagram_source_text.h"

#include <solvane_base/ecma_regex.h>

#include <QRegularExpression>

namespace {

struct PiePatterns {
    QRegularExpression headerTitle, header, showData, title, section;
};

const PiePatterns &patterns()
{
    static const PiePatterns p{
        // The switch for raw values, and a title, may stand on the header line.
        EcmaRegex::compile(u"^pie(\\s+showData)?\\s+title\\s+(.+)$", true),
        EcmaRegex::compile(u"^pie(\\s+showData)?\\s*$", true),
        EcmaRegex::compile(u"^showData\\s*$", true),
        EcmaRegex::compile(u"^title\\s+(.+)$", true),
        // A label between double quotes, or single ones as some answers write it.
        EcmaRegex::compile(u"^(?:\"([^\"]+)\"|'([^']+)')\\s*:\\s*([\\d.]+)$"),
    };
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
        const QString line = ecmaTrimmed(raw).toString();
        if (line.isEmpty())
            continue;
        if (const auto m = p.headerTitle.match(line); m.hasMatch()) {
            model.title = DiagramSourceText::shown(ecmaTrimmed(m.captured(2)).toString());
            model.showData = model.showData || m.hasCaptured(1);
        } else if (const auto h = p.header.match(line); h.hasMatch()) {
            model.showData = model.showData || h.hasCaptured(1);
        } else if (p.showData.match(line).hasMatch()) {
            model.showData = true;
        } else if (const auto t = p.title.match(line); t.hasMatch()) {
            model.title = DiagramSourceText::shown(ecmaTrimmed(t.captured(1)).toString());
        } else if (const auto sec = p.section.match(line); sec.hasMatch()) {
            model.sections.append({DiagramSourceText::shown(sec.hasCaptured(1) ? sec.captured(1) : sec.captured(2)),
                                   readValue(sec.captured(3))});
        }
    }
    if (model.sections.isEmpty())
        throw DiagramFormatError::nothingRead(QStringLiteral("No pie sections found in input:\n") + source, source);
    return model;
}
