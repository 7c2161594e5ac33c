#pragma once

#include "parser/block_parser.h"
#include "widgets/image_view.h"
#include "widgets/markdown_builder.h"
#include "widgets/markdown_boxes.h"

#include <qel_markdown/markdown_preview.h>

#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <memory>

class MarkdownPreviewPrivate final : public MarkdownBlockHost {
public:
    explicit MarkdownPreviewPrivate(MarkdownPreview *q);

    // A place in the text: a leaf (by serial, so that it survives rebuilds that keep the leaf) and
    // a position in it.
    struct TextPoint {
        quint64 serial = 0;
        int position = 0;
    };
    struct Hit {
        int leaf = -1;
        int position = 0;
    };

    // Parses the text again and reconciles the boxes with it.
    void build();
    // The blocks of `data`. When the text only grew, the blocks that end well before the old end
    // are kept (the same nodes, so the reconcile sees them unchanged at once) and only the rest is
    // parsed again; the result equals a parse of the whole text.
    MdBlockList parse();
    // Makes the boxes show `blocks`.
    void reconcile(const MdBlockList &blocks);
    MdBuildContext buildContext();
    // With buildOnlyNearScreen, a block never built stands as an estimate.
    MdBoxPtr placeholderFor(qsizetype index, const MdBlockPtr &block, MdBoxPtr &old) const;

    // The part of the view on screen (top to bottom, empty when it is off the screen) and, around
    // it, what counts as near; none while the view is not shown.
    struct Near {
        double top = 0;
        double bottom = 0;
        double visibleTop = 0;
    };
    std::optional<Near> nearScreen() const;
    // What the part on screen shows at its top, when the view's top is above the screen: the
    // top-level block there (the end: past the last one) and how far into it (below 0: in the room
    // above it).
    struct TopAnchor {
        size_t child = 0;
        double offset = 0;
        double top = 0; // where it was
    };
    std::optional<TopAnchor> topAnchor() const;
    double positionOf(const TopAnchor &anchor) const;
    // While it lives, a build or layout adds to `shift` how far it moved the content at the top
    // of the part on screen; nested ones leave that to the outermost.
    class KeepTop {
    public:
        explicit KeepTop(MarkdownPreviewPrivate &d);
        ~KeepTop();
        KeepTop(const KeepTop &) = delete;
        KeepTop &operator=(const KeepTop &) = delete;

    private:
        MarkdownPreviewPrivate &_d;
        std::optional<TopAnchor> _anchor;
    };
    // Builds the stand-ins that reach into `near`, laid out at `width`; true when it built one.
    bool buildNear(double width, Near near);
    bool buildNearScreen(double width);
    // Builds every stand-in from top-level block `first` to `last`.
    bool buildBetween(size_t first, size_t last);
    bool hasPending() const;
    // The top-level block a placed leaf belongs to.
    size_t childOfLeaf(int leaf) const;
    // Lays the boxes out for `width` and places leaves and widgets.
    void layoutTo(double width);
    // Whatever is pending (a new text, a restyle, a box that changed its size) is done now.
    void flush();
    void releaseLayout();
    void schedule();
    // Repaints what changed since the last call: from the highest place a build or layout changed
    // down to the end.
    void repaintDamage();
    MarkdownTextStyle hostStyle() const;
    void restyleIfNeeded();

    Hit hitTest(QPointF point) const;
    int leafIndex(quint64 serial) const;
    bool selectionRange(Hit &start, Hit &end) const;
    QString textBetween(Hit start, Hit end) const;
    // The point in the view of a position of a leaf (the middle of its line), for tests.
    QPointF pointOf(int leaf, int position) const;
    // The inline box under a point, with its rectangle in view coordinates.
    MarkdownInlineBox *boxAt(QPointF point, QRectF *rect = nullptr) const;

    void requestRelayout() override;
    void scheduleRelayout();
    void requestRepaint() override;
    PictureBudget *pictureBudget() override { return &pictures; }

    MarkdownPreview *q;
    QString data;
    MarkdownTheme theme;
    MarkdownConfig config;
    std::optional<MarkdownExpandedStates> expandedStates;
    MarkdownPreview::ExpandedChanged onExpandedChanged;

    PictureBudget pictures; // before the boxes: they give back to it when they go
    BlockParser parser;
    QString parsedText;
    MdBlockList blocks;
    QList<qsizetype> blockLines;          // the first line of each block
    qsizetype firstOpenBlock = -1;        // see BlockParser::parse: none of it is kept when the text grows
    MdTextResume lastParagraph;           // of the text and the paragraph it ends in, while it is streamed into
    MdLinkDefinitionScan linkDefinitions; // of parsedText
    std::vector<qsizetype> lineStarts;    // of parsedText
    std::unique_ptr<MdStyleCache> styles;
    std::unique_ptr<MdStackBox> root = std::make_unique<MdStackBox>();
    MdPlaceContext placed;
    // The top-level boxes as last placed: a build that changes only the end places only the end.
    struct PlacedChild {
        const MdBox *box = nullptr; // only compared: it may be gone
        double y = 0;
        quint64 layoutSerial = 0;
        size_t firstLeaf = 0;
        quint64 leafSerial = 0; // of a text box
    };
    std::vector<PlacedChild> placedChildren;
    QHash<quint64, int> leafBySerial;
    double damageTop = -1; // none while below 0
    // How far the content at the top of the part on screen moved down as blocks above it were
    // built or changed their height.
    double shift = 0;
    int keepDepth = 0;
    double placedWidth = -1;

    bool buildPending = false;
    bool restylePending = false;
    bool reconfigurePending = false;
    bool refreshPending = false;        // a widget asked for a new height
    bool objectsRefreshPending = false; // an inline box changed its size
    bool built = false;
    quint64 generation = 0; // raised by every build
    double laidWidth = -1;
    bool placedAtLaidWidth = false;
    mutable QHash<int, int> heightCache;
    QTimer frameTimer;
    QElapsedTimer sinceBuild;

    // selection and mouse
    std::optional<TextPoint> anchor;
    std::optional<TextPoint> focus;
    bool selecting = false;
    bool dragged = false;
    QPointF pressPoint;
    std::optional<QString> pendingLink;
    // A box with a tap action under the press, valid while no build dropped it.
    MarkdownInlineBox *pendingTap = nullptr;
    quint64 pendingTapGeneration = 0;
    MarkdownInlineBox *scrollDrag = nullptr;
    quint64 scrollDragGeneration = 0;
    double scrollDragLastX = 0;
};
