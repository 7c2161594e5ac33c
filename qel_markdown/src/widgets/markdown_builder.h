#pragma once

#include "widgets/markdown_boxes.h"

#include <qel_markdown/markdown_preview.h>

#include <functional>

// What one build reads. The references outlive the build.
struct MdBuildContext {
    const MarkdownTheme &theme;
    const MarkdownConfig &config;
    const std::optional<MarkdownExpandedStates> &expandedStates;
    // Reports a fold change (ordinal, expanded) to the host.
    std::function<void(int, bool)> reportExpanded;
    MdStyleCache &styles;
    MarkdownBlockHost *host = nullptr;
    QWidget *widgetParent = nullptr;
    // The styles changed: every text is made again; widgets are told.
    bool restyle = false;
    // The configuration changed: widgets are told.
    bool reconfigure = false;
    // A stand-in (MdPendingBox) for the top-level block at `index`, or none to build it; `old` is
    // its box until now, taken when the stand-in is the old one.
    std::function<MdBoxPtr(qsizetype index, const MdBlockPtr &block, MdBoxPtr &old)> placeholder = {};
};

// Turns the blocks of one parse into boxes, depth-first in document order, reusing the boxes of
// the previous build where a block is unchanged at its place (and so the widgets and their state).
// Made anew for every build; its only changing value is the running code-block ordinal.
class MarkdownBuilder {
public:
    // Quotes and lists deeper than this are drawn at this depth, their content one under the other.
    static constexpr int kMaxDepth = 8;

    explicit MarkdownBuilder(const MdBuildContext &context);

    // Makes `stack` show `blocks`: each old child is kept when its block is equal, updated when its
    // block changed but stays of a kind that can be updated, made anew otherwise.
    void reconcile(MdStackBox &stack, const MdBlockNodes &blocks, int depth = 0);
    MdBoxPtr buildBlock(const MdBlockPtr &block, MdBoxPtr old, int depth);
    // Builds the top-level block a placeholder stood for, its code blocks numbered from `firstOrdinal`.
    MdBoxPtr buildPending(const MdPendingBox &pending);

private:
    MdBoxPtr _buildHeading(const MdHeading &heading);
    MdBoxPtr _buildParagraph(const MdInlineNodes &content, double spacing);
    MdBoxPtr _buildCodeBlock(const MdBlockPtr &block, MdBoxPtr old);
    MdBoxPtr _buildLatexBlock(const MdLatexBlock &block);
    MdBoxPtr _buildBlockquote(const MdBlockquote &quote, MdBoxPtr old, int depth);
    MdBoxPtr _buildList(const MdList &list, MdBoxPtr old, int depth);
    MdBoxPtr _buildListItem(const MdPtr<MdListItem> &item, bool ordered, qint64 number, MdBoxPtr old, int depth);
    MdBoxPtr _buildDivider();
    MdBoxPtr _buildTable(const MdBlockPtr &block, MdBoxPtr old);
    MdBoxPtr _buildFootnoteDef(const MdFootnoteDef &def);
    // Below the deepest drawn level: every block inside, one under the other, without nesting.
    void _reconcileFlat(MdStackBox &stack, const MdBlockNodes &blocks);
    MdBoxPtr _buildWidget(const MdBlockPtr &block, MdBoxPtr old, std::optional<int> ordinal);
    // Gives a kept box the ordinals from the current one on (and its widgets a new configuration).
    void _renumber(MdBox &box);
    MarkdownBlockContext _blockContext(const std::shared_ptr<int> &ordinal) const;
    // Tells a kept widget about a new theme or configuration, or replaces it.
    void _refreshWidget(MdWidgetBox &box);

    const MdBuildContext &_context;
    MarkdownInlineContext _inlineContext;
    MdInlineComposer _composer;
    int _codeBlockIndex = 0;
};

// The number of the item at `index` of a list starting at `start`, wrapping like 64-bit integers.
qint64 markdownListNumber(qint64 start, qsizetype index);
