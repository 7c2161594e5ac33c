#include "core/diagram_pipeline.h"

#include "core/diagram_format_error.h"

std::shared_ptr<const DiagramDrawing> DiagramPipelineBase::process(const QString &source,
                                                                   const DiagramConstraints &constraints,
                                                                   const QelMermaidTheme &theme)
{
    if (source.size() > maxSourceLength)
        throw DiagramFormatError(QStringLiteral("Diagram source is longer than %1 characters").arg(maxSourceLength));
    return run(source, constraints, theme);
}
