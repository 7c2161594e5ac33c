#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

// The Markdown tree: immutable values without parent links or positions. Consumers switch over
// kind() and read the concrete node through as<T>(); nothing dispatches through virtual calls.

enum class MdNodeKind {
    // blocks
    heading,
    paragraph,
    codeBlock,
    latexBlock,
    blockquote,
    list,
    listItem,
    table,
    footnoteDef,
    divider,
    // inlines
    text,
    bold,
    italic,
    strikethrough,
    highlight,
    inlineCode,
    link,
    image,
    latexInline,
    emoji,
    footnoteRef,
    lineBreak,
};

class MdNode {
public:
    MdNode(const MdNode &) = delete;
    MdNode &operator=(const MdNode &) = delete;

    MdNodeKind kind() const { return _kind; }

    // The node as its concrete kind; the kind must match.
    template <class T> const T &as() const
    {
        Q_ASSERT(_kind == T::staticKind);
        return static_cast<const T &>(*this);
    }

protected:
    explicit MdNode(MdNodeKind kind) : _kind(kind) {}
    // Nodes are only ever owned through MdPtr, whose control block knows the concrete type.
    ~MdNode() = default;

private:
    MdNodeKind _kind;
};

class MdBlock : public MdNode {
protected:
    using MdNode::MdNode;
    ~MdBlock() = default;
};

class MdInline : public MdNode {
protected:
    using MdNode::MdNode;
    ~MdInline() = default;
};

// Deep equality of two nodes: same kind and equal fields, child lists compared node by node.
bool operator==(const MdNode &a, const MdNode &b);

// A shared handle to an immutable node. Copies share the node; == compares the trees, not the
// addresses.
template <class T> class MdPtr {
public:
    MdPtr() = default;
    explicit MdPtr(std::shared_ptr<const T> node) : _node(std::move(node)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<const U *, const T *>>>
    MdPtr(const MdPtr<U> &other) : _node(other.shared())
    {
    }

    const T *get() const { return _node.get(); }
    const T *operator->() const { return _node.get(); }
    const T &operator*() const { return *_node; }
    explicit operator bool() const { return bool(_node); }
    const std::shared_ptr<const T> &shared() const { return _node; }

    friend bool operator==(const MdPtr &a, const MdPtr &b)
    {
        if (a._node == b._node)
            return true;
        return a && b && static_cast<const MdNode &>(*a) == static_cast<const MdNode &>(*b);
    }

private:
    std::shared_ptr<const T> _node;
};

// Makes a node; every node kind is made from all of its fields.
template <class T, class... Args> MdPtr<T> makeMd(Args &&...args)
{
    return MdPtr<T>(std::make_shared<T>(std::forward<Args>(args)...));
}

using MdBlockPtr = MdPtr<MdBlock>;
using MdInlinePtr = MdPtr<MdInline>;
using MdBlockList = QList<MdBlockPtr>;
using MdInlineList = QList<MdInlinePtr>;

// ---- table records ----

enum class MdTableAlign { left, center, right };

struct MdTableCell {
    MdInlineList content; // empty for an empty or missing cell
    bool operator==(const MdTableCell &) const = default;
};

struct MdTableRow {
    QList<MdTableCell> cells;
    bool isHeader = false; // the first row only
    bool operator==(const MdTableRow &) const = default;
};

// ---- blocks ----

class MdHeading final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::heading;
    MdHeading(int level, MdInlineList content) : MdBlock(staticKind), _level(level), _content(std::move(content)) {}
    int level() const { return _level; } // 1 to 6
    const MdInlineList &content() const { return _content; }

private:
    int _level;
    MdInlineList _content;
};

class MdParagraph final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::paragraph;
    explicit MdParagraph(MdInlineList content) : MdBlock(staticKind), _content(std::move(content)) {}
    const MdInlineList &content() const { return _content; }

private:
    MdInlineList _content;
};

class MdCodeBlock final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::codeBlock;
    MdCodeBlock(QString code, std::optional<QString> language)
        : MdBlock(staticKind), _code(std::move(code)), _language(std::move(language))
    {
    }
    const QString &code() const { return _code; }
    // The fence's word; none (never "") when the fence has none.
    const std::optional<QString> &language() const { return _language; }

private:
    QString _code;
    std::optional<QString> _language;
};

class MdLatexBlock final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::latexBlock;
    explicit MdLatexBlock(QString formula) : MdBlock(staticKind), _formula(std::move(formula)) {}
    const QString &formula() const { return _formula; }

private:
    QString _formula;
};

class MdBlockquote final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::blockquote;
    explicit MdBlockquote(MdBlockList children) : MdBlock(staticKind), _children(std::move(children)) {}
    ~MdBlockquote();
    const MdBlockList &children() const { return _children; }

private:
    MdBlockList _children;
};

class MdListItem final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::listItem;
    MdListItem(MdBlockList children, std::optional<bool> isChecked)
        : MdBlock(staticKind), _children(std::move(children)), _isChecked(isChecked)
    {
    }
    // The first child is the MdParagraph of the item line; nested blocks follow.
    const MdBlockList &children() const { return _children; }
    // Set for task-list items only.
    std::optional<bool> isChecked() const { return _isChecked; }

private:
    MdBlockList _children;
    std::optional<bool> _isChecked;
};

class MdList final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::list;
    MdList(bool ordered, qint64 start, QList<MdPtr<MdListItem>> items)
        : MdBlock(staticKind), _ordered(ordered), _start(start), _items(std::move(items))
    {
    }
    bool ordered() const { return _ordered; }
    // The first item's number (1 for bulleted lists). As written, so it may be near the limits.
    qint64 start() const { return _start; }
    const QList<MdPtr<MdListItem>> &items() const { return _items; }

private:
    bool _ordered;
    qint64 _start;
    QList<MdPtr<MdListItem>> _items;
};

class MdTable final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::table;
    MdTable(QList<MdTableRow> rows, QList<MdTableAlign> alignments)
        : MdBlock(staticKind), _rows(std::move(rows)), _alignments(std::move(alignments))
    {
    }
    // The header row first; every row has as many cells as there are alignments.
    const QList<MdTableRow> &rows() const { return _rows; }
    const QList<MdTableAlign> &alignments() const { return _alignments; }

private:
    QList<MdTableRow> _rows;
    QList<MdTableAlign> _alignments;
};

class MdFootnoteDef final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::footnoteDef;
    MdFootnoteDef(QString id, MdInlineList content) : MdBlock(staticKind), _id(std::move(id)), _content(std::move(content))
    {
    }
    const QString &id() const { return _id; }
    const MdInlineList &content() const { return _content; }

private:
    QString _id;
    MdInlineList _content;
};

class MdDivider final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::divider;
    // One shared instance serves every thematic break.
    static const MdPtr<MdDivider> &instance();

private:
    MdDivider() : MdBlock(staticKind) {}
};

// ---- inlines ----

// The kinds that only hold parsed inline content: MdBold, MdItalic, MdStrikethrough, MdHighlight.
template <MdNodeKind K> class MdInlineSpan final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = K;
    explicit MdInlineSpan(MdInlineList children) : MdInline(staticKind), _children(std::move(children)) {}
    const MdInlineList &children() const { return _children; }

private:
    MdInlineList _children;
};

using MdBold = MdInlineSpan<MdNodeKind::bold>;
using MdItalic = MdInlineSpan<MdNodeKind::italic>;
using MdStrikethrough = MdInlineSpan<MdNodeKind::strikethrough>;
using MdHighlight = MdInlineSpan<MdNodeKind::highlight>;

class MdText final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::text;
    explicit MdText(QString text) : MdInline(staticKind), _text(std::move(text)) {}
    // Never empty, never holds a line feed.
    const QString &text() const { return _text; }

private:
    QString _text;
};

class MdInlineCode final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::inlineCode;
    explicit MdInlineCode(QString code) : MdInline(staticKind), _code(std::move(code)) {}
    const QString &code() const { return _code; }

private:
    QString _code;
};

class MdLink final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::link;
    MdLink(MdInlineList children, QString url) : MdInline(staticKind), _children(std::move(children)), _url(std::move(url))
    {
    }
    const MdInlineList &children() const { return _children; } // the parsed label
    const QString &url() const { return _url; }

private:
    MdInlineList _children;
    QString _url;
};

class MdImage final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::image;
    MdImage(QString alt, QString url) : MdInline(staticKind), _alt(std::move(alt)), _url(std::move(url)) {}
    const QString &alt() const { return _alt; } // not parsed
    const QString &url() const { return _url; }

private:
    QString _alt;
    QString _url;
};

class MdLatexInline final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::latexInline;
    MdLatexInline(QString formula, bool isDisplay) : MdInline(staticKind), _formula(std::move(formula)), _isDisplay(isDisplay)
    {
    }
    const QString &formula() const { return _formula; }
    bool isDisplay() const { return _isDisplay; } // written between double dollar signs

private:
    QString _formula;
    bool _isDisplay;
};

class MdEmoji final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::emoji;
    explicit MdEmoji(QString name) : MdInline(staticKind), _name(std::move(name)) {}
    const QString &name() const { return _name; } // between the colons

private:
    QString _name;
};

class MdFootnoteRef final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::footnoteRef;
    explicit MdFootnoteRef(QString id) : MdInline(staticKind), _id(std::move(id)) {}
    const QString &id() const { return _id; }

private:
    QString _id;
};

class MdLineBreak final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::lineBreak;
    // One shared instance serves every hard break.
    static const MdPtr<MdLineBreak> &instance();

private:
    MdLineBreak() : MdInline(staticKind) {}
};
