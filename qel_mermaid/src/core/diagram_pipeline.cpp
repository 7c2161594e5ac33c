/*
 * Guards the way into a pipeline: an oversized source throws before any text work, and the rest
 * reaches run() already normalised by DiagramSourceText::prepared.
 */
#include "core/diagram_pipeline.h"

#include "core/diagram_format_error.h"
#include "core/diagram_source_text.h"

std::shared_ptr<const DiagramDrawing>
DiagramPipelineBase::process(const QString &source, const DiagramConstraints &constraints, const QelMermaidTheme &theme)
{
    // A source of exactly maxSourceLength units still passes.
    if (source.size() > maxSourceLength)
        throw DiagramFormatError(QStringLiteral("Diagram source is longer than %1 characters").arg(maxSourceLength))
            .withReason(QStringLiteral("图表源码超过 %1 个字符").arg(maxSourceLength));
    return run(DiagramSourceText::prepared(source), constraints, theme);
}
