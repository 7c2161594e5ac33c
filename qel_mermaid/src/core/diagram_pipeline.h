#pragma once

#include "core/diagram_constraints.h"
#include "core/diagram_drawing.h"
#include "core/diagram_model.h"
#include <qel_mermaid/qel_mermaid_theme.h>

#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <type_traits>

// Source text -> model. Throws DiagramFormatError (or any exception) when the source is unusable.
template <typename M> class DiagramParser {
    static_assert(std::is_base_of_v<DiagramModel, M>);

public:
    virtual ~DiagramParser() = default;
    virtual M parse(const QString &source) = 0;
};

// Model -> absolute coordinates with measured text, for the space the view offers.
template <typename M, typename L> class DiagramLayout {
    static_assert(std::is_base_of_v<LayoutModel, L>);

public:
    virtual ~DiagramLayout() = default;
    virtual L layout(const M &model, const DiagramConstraints &constraints, const QelMermaidTheme &theme) = 0;
};

// Layout model -> draw operations on a canvas of exactly the layout's width x height.
template <typename L> class DiagramRenderer {
public:
    virtual ~DiagramRenderer() = default;
    virtual DiagramDrawing render(const std::shared_ptr<const L> &layout, const QelMermaidTheme &theme) = 0;
};

// What the router hands out: any kind's pipeline behind one call.
class DiagramPipelineBase {
public:
    // Sources beyond this many UTF-16 units are refused, so that no input can stall the UI thread.
    static constexpr qsizetype maxSourceLength = 100 * 1024;
    // Nesting (blocks in blocks) beyond this many levels is refused with
    // DiagramFormatError::nestedTooDeep, so that recursive layouts stay shallow.
    static constexpr int maxNestingDepth = 50;

    virtual ~DiagramPipelineBase() = default;
    // parse, lay out and render; nothing is caught here.
    std::shared_ptr<const DiagramDrawing> process(const QString &source, const DiagramConstraints &constraints,
                                                  const QelMermaidTheme &theme);

protected:
    virtual std::shared_ptr<const DiagramDrawing> run(const QString &source, const DiagramConstraints &constraints,
                                                      const QelMermaidTheme &theme) = 0;
};

template <typename M, typename L> class DiagramPipeline : public DiagramPipelineBase {
public:
    DiagramPipeline(std::unique_ptr<DiagramParser<M>> parser, std::unique_ptr<DiagramLayout<M, L>> layout,
                    std::unique_ptr<DiagramRenderer<L>> renderer)
        : parser(std::move(parser)), layout(std::move(layout)), renderer(std::move(renderer))
    {
    }

    const std::unique_ptr<DiagramParser<M>> parser;
    const std::unique_ptr<DiagramLayout<M, L>> layout;
    const std::unique_ptr<DiagramRenderer<L>> renderer;

protected:
    std::shared_ptr<const DiagramDrawing> run(const QString &source, const DiagramConstraints &constraints,
                                              const QelMermaidTheme &theme) override
    {
        const auto laidOut = std::make_shared<const L>(layout->layout(_parsed(source), constraints, theme));
        auto drawing = std::make_shared<DiagramDrawing>(renderer->render(laidOut, theme));
        drawing->layoutModel = laidOut;
        drawing->theme = theme;
        return drawing;
    }

private:
    // A view lays one source out at many widths (a resize): the source is parsed once. A source
    // that fails is not kept, so it fails again the same way.
    const M &_parsed(const QString &source)
    {
        if (!_lastParse || _lastParse->first != source)
            _lastParse.emplace(source, parser->parse(source));
        return _lastParse->second;
    }

    std::optional<std::pair<QString, M>> _lastParse;
};
