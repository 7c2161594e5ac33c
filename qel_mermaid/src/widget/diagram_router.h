#pragma once

#include "core/diagram_pipeline.h"

#include <QList>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The eight kinds, in the order their headers are tried.
enum class DiagramKind { pie, flowchart, sequence, state, classDiagram, erDiagram, timeline, gantt };

// Picks the pipeline for a source by its header.
class DiagramRouter {
public:
    using Factory = std::function<std::unique_ptr<DiagramPipelineBase>()>;

    // A new pipeline (new parser, layout and renderer) for the first header that matches at the
    // very start of the source (after optional white space). None when no header matches, and
    // also when the matched kind has no pipeline in this build.
    static std::unique_ptr<DiagramPipelineBase> detect(const QString &source);
    // The kind whose header pattern matches first, whether or not it has a pipeline.
    static std::optional<DiagramKind> detectKind(const QString &source);
    // A looser name guess from the first line's prefix; also names kinds without a pipeline.
    static std::optional<QString> detectTypeName(const QString &source);

private:
    struct TypePattern {
        QRegularExpression pattern;
        DiagramKind kind;
        Factory factory; // empty while the kind has no pipeline
    };
    static const QList<TypePattern> &_typePatterns();
    static const TypePattern *_match(const QString &source);
};
