#include "widget/diagram_router.h"

#include "core/diagram_text_patterns.h"
#include "diagrams/class_diagram/class_pipeline.h"
#include "diagrams/flowchart/flowchart_pipeline.h"
#include "diagrams/pie/pie_pipeline.h"
#include "diagrams/state_diagram/state_pipeline.h"

namespace {

// "^\s*<header>\b" with JavaScript's white space and ASCII case folding.
QRegularExpression header(const QString &body)
{
    return QRegularExpression(QStringLiteral("^") + DiagramTextPatterns::space() + QStringLiteral("*") + body +
                              QStringLiteral("\\b"));
}

QString word(QStringView w) { return DiagramTextPatterns::caseless(w); }

} // namespace

const QList<DiagramRouter::TypePattern> &DiagramRouter::_typePatterns()
{
    static const QList<TypePattern> patterns{
        {header(word(u"pie")), DiagramKind::pie, [] { return std::make_unique<PiePipeline>(); }},
        {header(QStringLiteral("(") + word(u"graph") + QStringLiteral("|") + word(u"flowchart") + QStringLiteral(")")),
         DiagramKind::flowchart, [] { return std::make_unique<FlowchartPipeline>(); }},
        {header(word(u"sequenceDiagram")), DiagramKind::sequence, {}},
        {header(word(u"stateDiagram") + QStringLiteral("(?:") + word(u"-v2") + QStringLiteral(")?")),
         DiagramKind::state, [] { return std::make_unique<StateDiagramPipeline>(); }},
        {header(word(u"classDiagram")), DiagramKind::classDiagram, [] { return std::make_unique<ClassDiagramPipeline>(); }},
        {header(word(u"erDiagram")), DiagramKind::erDiagram, {}},
        {header(word(u"timeline")), DiagramKind::timeline, {}},
        {header(word(u"gantt")), DiagramKind::gantt, {}},
    };
    return patterns;
}

const DiagramRouter::TypePattern *DiagramRouter::_match(const QString &source)
{
    for (const TypePattern &p : _typePatterns())
        if (p.pattern.match(source).hasMatch())
            return &p;
    return nullptr;
}

std::optional<DiagramKind> DiagramRouter::detectKind(const QString &source)
{
    const TypePattern *p = _match(source);
    return p ? std::optional(p->kind) : std::nullopt;
}

std::unique_ptr<DiagramPipelineBase> DiagramRouter::detect(const QString &source)
{
    const TypePattern *p = _match(source);
    return p && p->factory ? p->factory() : nullptr;
}

std::optional<QString> DiagramRouter::detectTypeName(const QString &source)
{
    const QString trimmed = DiagramTextPatterns::trimmed(source);
    const QString first = DiagramTextPatterns::trimmed(trimmed.section(QLatin1Char('\n'), 0, 0)).toLower();
    static const QList<std::pair<QString, QString>> prefixes{
        {QStringLiteral("pie"), QStringLiteral("pie")},
        {QStringLiteral("graph"), QStringLiteral("flowchart")},
        {QStringLiteral("flowchart"), QStringLiteral("flowchart")},
        {QStringLiteral("sequencediagram"), QStringLiteral("sequenceDiagram")},
        {QStringLiteral("classdiagram"), QStringLiteral("classDiagram")},
        {QStringLiteral("statediagram"), QStringLiteral("stateDiagram")},
        {QStringLiteral("erdiagram"), QStringLiteral("erDiagram")},
        {QStringLiteral("gantt"), QStringLiteral("gantt")},
        {QStringLiteral("gitgraph"), QStringLiteral("gitGraph")},
        {QStringLiteral("mindmap"), QStringLiteral("mindmap")},
        {QStringLiteral("timeline"), QStringLiteral("timeline")},
    };
    for (const auto &[prefix, name] : prefixes)
        if (first.startsWith(prefix))
            return name;
    return std::nullopt;
}
