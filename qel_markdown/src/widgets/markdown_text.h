#pragma once

#include "widgets/markdown_block.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>

#include <memory>
#include <tuple>
#include <unordered_map>
#include <vector>

// A style laid over the view's default style, turned into Qt terms once.
struct MdRunStyle {
    MarkdownTextStyle style; // resolved: every member the default carries is set
    QFont font;
    QTextCharFormat format;
    double fontAscent = 0; // the font's own
    double fontDescent = 0;
    double ascent = 0; // of its line box, the line height applied
    double descent = 0;
    double objectAdvance = 0; // of the inline-box placeholder character in `font`
};

struct MdTextStyleHash {
    size_t operator()(const MarkdownTextStyle &s) const;
};

// The styles of a view over its default style. Entries are shared by every view of the process:
// a resolved style's font keeps its font engines, so text in a style seen before costs no font
// lookups.
class MdStyleCache {
public:
    explicit MdStyleCache(MarkdownTextStyle defaultStyle);

    const MarkdownTextStyle &defaultStyle() const { return _default; }
    // `style` laid over the default style.
    std::shared_ptr<const MdRunStyle> resolve(const MarkdownTextStyle &style);

private:
    MarkdownTextStyle _default;
};

// One run of text laid out with its inline boxes: a QTextLayout whose inline boxes stand in as
// placeholder characters as wide as the boxes, with line heights and vertical placement computed
// here (line height factors, boxes centred on the line or on the baseline). Positions are indexes
// into text(); a box is one position.
class MdTextLeaf {
public:
    // The placeholder of an inline box: a symbol that lines may break on either side of (line-break
    // class ID) and that common text fonts hold, so it needs no fallback font.
    static constexpr char16_t kObjectChar = 0x2600;

    struct Run {
        int start = 0;
        int length = 0;
        std::shared_ptr<const MdRunStyle> style;
    };
    struct Object {
        int position = 0;
        std::unique_ptr<MarkdownInlineBox> box;
        std::shared_ptr<const MdRunStyle> style; // of the text around it
        double width = -1;                       // as laid out
        double height = -1;
        QPointF topLeft; // local, after layout
        double lineTop = 0;
        double lineHeight = 0;
    };

    MdTextLeaf(QString text, std::vector<Run> runs, std::vector<Object> objects, bool centred = false);
    MdTextLeaf(const MdTextLeaf &) = delete;
    MdTextLeaf &operator=(const MdTextLeaf &) = delete;

    // A process-wide number that tells leaves apart across rebuilds.
    quint64 serial() const { return _serial; }
    const QString &text() const { return _text; }
    int length() const { return int(_text.size()); }
    bool isEmpty() const { return _text.isEmpty(); }

    // No-op when already laid out at `width` and no inline box changed its size.
    void layout(double width);
    // Takes the laid-out pieces of `old` that this leaf begins with unchanged (a rebuilt paragraph
    // that grew at its end): a later layout() at their width keeps them.
    void reuseLayout(const MdTextLeaf &old);
    // Lays the inline boxes out again; true when one changed its size (the leaf then lays out again).
    bool refreshObjects();
    // A leaf that continues another (a streamed paragraph that grew at its end: see
    // MdInlineComposer::continueLeaf): the serial of the one it continues, and after layout how far
    // from the top it shows exactly what that one showed.
    quint64 continuedFrom() const { return _continuedFrom; }
    double unchangedHeight() const { return _unchangedHeight; }
    double height() const { return _height; }
    double laidWidth() const { return _laidWidth; }
    // Drops the laid-out lines of a leaf that is not shown; the next layout makes them again.
    void releaseLayout();
    // The widest line.
    double naturalWidth() const { return _naturalWidth; }
    // Distance from the top to the first line's baseline (0 when empty), and the first line's height.
    double firstBaseline() const;
    double firstLineHeight() const;

    void paint(QPainter &painter, QPointF origin, const QRectF &clip, int selectionStart, int selectionEnd,
               const QColor &selectionColor) const;

    // The position nearest to a local point, and the local point of a position (its line's middle).
    int positionAt(QPointF local) const;
    QPointF pointOf(int position) const;
    // The text between two positions for the clipboard: boxes as their plainText(), breaks as "\n".
    QString plainText(int from, int to) const;
    QString plainText() const { return plainText(0, length()); }
    // The word (or box) around a position, as [start, end).
    std::pair<int, int> wordAt(int position) const;
    // The inline box under a local point, or null.
    Object *objectAt(QPointF local);
    QRectF objectRect(const Object &object) const;
    const std::vector<Object> &objects() const { return _objects; }

    // Long paragraphs are laid out in pieces of about this many characters, each ending after a
    // space or a CJK sentence mark; a piece's end is also a line's end.
    static constexpr int kPieceLength = 1024;

    struct Line {
        double top = 0;
        double ascent = 0;
        double descent = 0;
        double x = 0;
        int piece = 0;
        int index = 0; // in the piece's layout
    };
    struct PieceLayout;

private:
    struct Piece {
        int start = 0;
        int length = 0;
        int firstLine = 0;
        double top = 0;
        double height = 0;
        double widestSoFar = 0; // the widest line of this piece and those before it
        std::shared_ptr<const PieceLayout> laid;
        bool dirty = false; // an inline box inside changed its size
    };

    using PieceRuns = std::vector<std::tuple<int, int, std::shared_ptr<const MdRunStyle>>>;

    friend class MdInlineComposer;
    friend class MdTextLeafTestSeam;

    // Without `split` the pieces are left to _adoptPieces.
    MdTextLeaf(QString text, std::vector<Run> runs, std::vector<Object> objects, bool centred, bool split);

    bool _isUniform() const;
    int _pieceOf(int position) const;
    // Takes the pieces of `old` (whose text, runs and boxes before `cut` this leaf took over) that
    // end before `cut`, with their layouts and stacked lines, and splits the rest.
    void _adoptPieces(MdTextLeaf &old, int cut, bool oldUniform);
    // After a layout: how far down nothing changed since the leaf this one continues.
    double _measureUnchanged(int firstRelaid) const;
    // The runs inside a piece, from its start.
    PieceRuns _pieceRuns(const Piece &piece) const;
    bool _hasObjectIn(const Piece &piece) const;
    // The pieces from `start` on (the end of the pieces kept before it).
    void _splitPieces(int start = 0);
    // The first run that reaches past `position`.
    std::vector<Run>::const_iterator _firstRunAfter(int position) const;
    std::shared_ptr<const PieceLayout> _layoutPiece(const Piece &piece, double width) const;
    int _lineAt(double y) const;
    int _lineOf(int position) const;
    QTextLine _textLine(int i) const;

    quint64 _serial;
    QString _text;
    std::vector<Run> _runs;
    std::vector<Object> _objects;
    bool _centred;
    std::vector<Piece> _pieces;
    std::vector<Line> _lines;
    // The first pieces whose lines stand in _lines, laid out at _stackedWidth.
    size_t _stacked = 0;
    double _stackedWidth = -1;
    double _laidWidth = -1;
    double _height = 0;
    double _naturalWidth = 0;
    bool _formatsDirty = true;
    // Where each top-level inline node the leaf was composed of begins.
    std::vector<int> _nodeStarts;
    // Continuing a leaf: its boxes taken over (the first ones), the width they are laid out at,
    // and the piece that holds the changed text as it was laid out there.
    size_t _carriedObjects = 0;
    double _carriedWidth = -1;
    quint64 _continuedFrom = 0;
    int _cut = 0;
    std::shared_ptr<const PieceLayout> _previousTail;
    double _unchangedHeight = 0;
};

// How inline nodes turn into runs and boxes (the builder's rules; tables differ in two).
struct MdInlineRules {
    bool displayFormulasInline = false; // tables set every formula inline
    bool imagesAsText = false;          // tables show an image's alternative text
};

// Turns inline nodes into one MdTextLeaf.
class MdInlineComposer {
public:
    MdInlineComposer(const MarkdownInlineContext &context, MdStyleCache &styles, MdInlineRules rules = {});

    // The inline text of `nodes` over `baseStyle` (laid over the default style).
    std::unique_ptr<MdTextLeaf> compose(const MdInlineNodes &nodes, const MarkdownTextStyle &baseStyle,
                                        bool centred = false);
    // A leaf of one plain text.
    std::unique_ptr<MdTextLeaf> plain(const QString &text, const MarkdownTextStyle &style, bool centred = false);
    // A leaf holding one box.
    std::unique_ptr<MdTextLeaf> single(std::unique_ptr<MarkdownInlineBox> box, const MarkdownTextStyle &style);
    // The leaf of `nodes` where `old` showed `oldNodes` in the same style (a streamed paragraph):
    // the text, boxes and laid-out pieces of the nodes both begin with are taken over from `old`,
    // which is left empty, and only the rest is composed. The same leaf as compose() makes.
    std::unique_ptr<MdTextLeaf> continueLeaf(MdTextLeaf &old, const MdInlineNodes &oldNodes, const MdInlineNodes &nodes,
                                             const MarkdownTextStyle &baseStyle);

    // The box of a formula: typeset, or its placeholder when it does not parse.
    std::unique_ptr<MarkdownInlineBox> formula(const QString &formula, bool display);

private:
    struct Builder;
    void _append(Builder &out, const MdInlineNodes &nodes, const MarkdownTextStyle &style, bool insideLink);
    void _appendNode(Builder &out, const MdInlinePtr &node, const MarkdownTextStyle &style, bool insideLink);

    const MarkdownInlineContext &_context;
    MdStyleCache &_styles;
    MdInlineRules _rules;
};

// Drops the laid-out pieces kept for leaves made anew.
void mdClearSharedLayouts();

// The emoji of a short code, or ":" + name + ":" for a name the table does not hold.
QString markdownEmoji(const QString &name);
