/*
 * Maps diagram source text to a pipeline by testing its header, in two separate ways. detectKind()
 * and detect() share one ordered table of regular expressions through _match() and differ in what
 * they take from the matching row: its kind, or a new pipeline from its factory. detectTypeName()
 * bypasses that table and compares the lower-cased first line with a list of prefixes, so it can
 * name text that the other two reject. Both ways start from DiagramSourceText::prepared().
 */
#include "widget/diagram_router.h"

#include "core/diagram_source_text.h"
#include "diagrams/class_diagram/class_pipeline.h"
#include "diagrams/er/er_diagram_pipeline.h"
#include "diagrams/flowchart/flowchart_pipeline.h"
#include "diagrams/gantt/gantt_pipeline.h"
#include "diagrams/pie/pie_pipeline.h"
#include "diagrams/sequence/sequence_pipeline.h"
#include "diagrams/state_diagram/state_pipeline.h"
#include "diagrams/timeline/timeline_pipeline.h"

#include <solvane_base/ecma_regex.h>

namespace {

// "^\s*<header>\b", any letter case.
QRegularExpression header(QStringView body)
{
    // The body goes in as pattern text, unescaped, so alternatives need their own group, as in
    // (graph|flowchart); without it "^" would bind to the first alternative only. The closing "\b"
    // accepts "pie title" but not "pieces".
    return EcmaRegex::compile(QStringLiteral("^\\s*") + body.toString() + QStringLiteral("\\b"), true);
}

} // namespace

const QList<DiagramRouter::TypePattern> &DiagramRouter::_typePatterns()
{
    // Built on first use and then kept until the program ends, so the row pointers that _match()
    // returns stay valid.
    static const QList<TypePattern> patterns{
        {header(u"pie"), DiagramKind::pie, [] { return std::make_unique<PiePipeline>(); }},
        {header(u"(graph|flowchart)"), DiagramKind::flowchart, [] { return std::make_unique<FlowchartPipeline>(); }},
        {header(u"sequenceDiagram"), DiagramKind::sequence, [] { return std::make_unique<SequencePipeline>(); }},
        {header(u"stateDiagram(?:-v2)?"), DiagramKind::state, [] { return std::make_unique<StateDiagramPipeline>(); }},
        {header(u"classDiagram"), DiagramKind::classDiagram, [] { return std::make_unique<ClassDiagramPipeline>(); }},
        {header(u"erDiagram"), DiagramKind::erDiagram, [] { return std::make_unique<ErDiagramPipeline>(); }},
        {header(u"timeline"), DiagramKind::timeline, [] { return std::make_unique<TimelinePipeline>(); }},
        {header(u"gantt"), DiagramKind::gantt, [] { return std::make_unique<GanttPipeline>(); }},
    };
    return patterns;
}

const DiagramRouter::TypePattern *DiagramRouter::_match(const QString &source)
{
    const QString text = DiagramSourceText::prepared(source);
    for (const TypePattern &p : _typePatterns())
        if (p.pattern.match(text).hasMatch())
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
    // Calling an empty std::function throws std::bad_function_call, hence the test of the factory
    // itself.
    return p && p->factory ? p->factory() : nullptr;
}

std::optional<QString> DiagramRouter::detectTypeName(const QString &source)
{
    const QString text = DiagramSourceText::prepared(source);
    const QStringView trimmed = ecmaTrimmed(text);
    const qsizetype lineEnd = trimmed.indexOf(u'\n');
    const QString first = ecmaTrimmed(lineEnd < 0 ? trimmed : trimmed.first(lineEnd)).toString().toLower();
    // Prefixes must be in lower case, like the text they are compared with. No word boundary is
    // asked for, so "pieces" yields "pie", and "gitGraph" gets a name although the pattern table
    // has no row for it.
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
