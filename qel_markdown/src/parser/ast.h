#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <algorithm>
#include <compare>
#include <iterator>
#include <memory>
#include <initializer_list>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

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

class MdArena;

// A tree belongs to one thread: its counts of holders are plain integers.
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
    // Nodes are only ever owned through MdPtr, which destroys them as their concrete kind.
    ~MdNode() = default;
    // For the shared instances that live as long as the program: never counted, never destroyed.
    void _makePermanent() const { _holders = -1; }

private:
    template <class> friend class MdPtr;
    friend class MdStore;

    void _hold() const
    {
        if (_holders >= 0)
            ++_holders;
    }
    void _drop() const
    {
        if (_holders > 0 && --_holders == 0)
            _destroy();
    }
    // Runs the concrete destructor and gives the memory back (to the heap, or to the arena).
    void _destroy() const;

    MdNodeKind _kind;
    mutable qint32 _holders = 0; // -1: permanent
    MdArena *_arena = nullptr;   // the storage of the parse that made the node; none when made alone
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
    // Holds a node made with new or by a parse (MdStore).
    explicit MdPtr(const T *node) : _node(node) { _hold(); }
    MdPtr(const MdPtr &other) : _node(other._node) { _hold(); }
    MdPtr(MdPtr &&other) noexcept : _node(std::exchange(other._node, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<const U *, const T *>>> MdPtr(const MdPtr<U> &other)
        : _node(other.get())
    {
        _hold();
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<const U *, const T *>>>
    MdPtr(MdPtr<U> &&other) noexcept : _node(other._release())
    {
    }
    ~MdPtr() { _drop(); }
    MdPtr &operator=(MdPtr other) noexcept
    {
        std::swap(_node, other._node);
        return *this;
    }

    const T *get() const { return _node; }
    const T *operator->() const { return _node; }
    const T &operator*() const { return *_node; }
    explicit operator bool() const { return _node != nullptr; }
    // How many handles hold the node (0 for the permanent shared instances).
    qint32 holders() const { return _node ? std::max(static_cast<const MdNode *>(_node)->_holders, 0) : 0; }

    friend bool operator==(const MdPtr &a, const MdPtr &b)
    {
        if (a._node == b._node)
            return true;
        return a && b && static_cast<const MdNode &>(*a) == static_cast<const MdNode &>(*b);
    }

private:
    template <class> friend class MdPtr;

    void _hold() const
    {
        if (_node)
            static_cast<const MdNode *>(_node)->_hold();
    }
    void _drop() const
    {
        if (_node)
            static_cast<const MdNode *>(_node)->_drop();
    }
    const T *_release() { return std::exchange(_node, nullptr); }

    const T *_node = nullptr;
};

// Makes a node on the heap; every node kind is made from all of its fields.
template <class T, class... Args> MdPtr<T> makeMd(Args &&...args) { return MdPtr<T>(new T(std::forward<Args>(args)...)); }

// A handle is one pointer, moved about by memcpy in a QList.
template <class T> Q_DECLARE_TYPEINFO_BODY(MdPtr<T>, Q_RELOCATABLE_TYPE);

using MdBlockPtr = MdPtr<MdBlock>;
using MdInlinePtr = MdPtr<MdInline>;
using MdBlockList = QList<MdBlockPtr>;
using MdInlineList = QList<MdInlinePtr>;

// Nodes that the parses of a paragraph streamed into share: only appended to, never changed or
// moved, so a list of its first nodes stays as it is while later parses add theirs.
template <class T> using MdNodeLog = std::vector<MdPtr<T>>;

// The children of a node. A node made by a parse keeps them in the parse's arena, so that a
// paragraph does not cost a heap list; a node made on its own keeps a list of its own. A list may
// begin with the first nodes of a shared log (a streamed paragraph's settled nodes), which then
// are not copied into every parse. Read like a list; copies hold the same nodes.
template <class T> class MdNodes {
public:
    using value_type = MdPtr<T>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = MdPtr<T>;
        using difference_type = qsizetype;
        using pointer = const MdPtr<T> *;
        using reference = const MdPtr<T> &;

        const_iterator() = default;
        const_iterator(const MdNodes *nodes, qsizetype i) : _nodes(nodes), _i(i) {}
        reference operator*() const { return (*_nodes)[_i]; }
        pointer operator->() const { return &(*_nodes)[_i]; }
        reference operator[](difference_type k) const { return (*_nodes)[_i + k]; }
        const_iterator &operator++() { return ++_i, *this; }
        const_iterator operator++(int) { return {_nodes, _i++}; }
        const_iterator &operator--() { return --_i, *this; }
        const_iterator operator--(int) { return {_nodes, _i--}; }
        const_iterator &operator+=(difference_type k) { return _i += k, *this; }
        const_iterator &operator-=(difference_type k) { return _i -= k, *this; }
        friend const_iterator operator+(const_iterator it, difference_type k) { return it += k; }
        friend const_iterator operator+(difference_type k, const_iterator it) { return it += k; }
        friend const_iterator operator-(const_iterator it, difference_type k) { return it -= k; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b) { return a._i - b._i; }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a._i == b._i; }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b) { return a._i <=> b._i; }

    private:
        const MdNodes *_nodes = nullptr;
        qsizetype _i = 0;
    };

    MdNodes() = default;
    MdNodes(QList<MdPtr<T>> own) : _own(std::move(own)), _data(_own.constData()), _size(_own.size()) {}
    MdNodes(std::initializer_list<MdPtr<T>> nodes) : MdNodes(QList<MdPtr<T>>(nodes)) {}
    // Takes over `size` handles made at `data`, in memory that outlives them (a parse's arena).
    static MdNodes adopt(MdPtr<T> *data, qsizetype size)
    {
        MdNodes nodes;
        nodes._data = data;
        nodes._size = size;
        nodes._adopted = true;
        return nodes;
    }
    // The first `size` nodes of `log` followed by `rest`.
    static MdNodes logged(std::shared_ptr<const MdNodeLog<T>> log, qsizetype size, MdNodes rest)
    {
        Q_ASSERT(size == 0 || (log && size <= qsizetype(log->size())));
        rest._log = size > 0 ? std::move(log) : nullptr;
        rest._logged = size > 0 ? size : 0;
        return rest;
    }
    MdNodes(const MdNodes &other) : MdNodes(other._restList())
    {
        _log = other._log;
        _logged = other._logged;
    }
    MdNodes(MdNodes &&other) noexcept
        : _log(std::move(other._log)), _logged(std::exchange(other._logged, 0)), _own(std::move(other._own)),
          _data(std::exchange(other._data, nullptr)), _size(std::exchange(other._size, 0)),
          _adopted(std::exchange(other._adopted, false))
    {
    }
    MdNodes &operator=(MdNodes other) noexcept
    {
        _log.swap(other._log);
        std::swap(_logged, other._logged);
        _own.swap(other._own);
        std::swap(_data, other._data);
        std::swap(_size, other._size);
        std::swap(_adopted, other._adopted);
        return *this;
    }
    ~MdNodes()
    {
        if (!_adopted)
            return;
        for (qsizetype i = 0; i < _size; ++i)
            const_cast<MdPtr<T> *>(_data)[i].~MdPtr();
    }

    qsizetype size() const { return _logged + _size; }
    bool isEmpty() const { return size() == 0; }
    const MdPtr<T> &operator[](qsizetype i) const
    {
        Q_ASSERT(i >= 0 && i < size());
        return i < _logged ? (*_log)[size_t(i)] : _data[i - _logged];
    }
    const MdPtr<T> &front() const { return (*this)[0]; }
    const MdPtr<T> &back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    QList<MdPtr<T>> toList() const { return _logged == 0 ? _restList() : QList<MdPtr<T>>(begin(), end()); }
    void clear() { *this = MdNodes(); }
    // How many first nodes two lists are known to share without comparing them: those they both
    // take from one log.
    friend qsizetype mdSharedHead(const MdNodes &a, const MdNodes &b)
    {
        return a._log && a._log == b._log ? std::min(a._logged, b._logged) : 0;
    }

    friend bool operator==(const MdNodes &a, const MdNodes &b)
    {
        const qsizetype shared = mdSharedHead(a, b);
        return a.size() == b.size() && std::equal(a.begin() + shared, a.end(), b.begin() + shared);
    }

private:
    QList<MdPtr<T>> _restList() const { return _adopted ? QList<MdPtr<T>>(_data, _data + _size) : _own; }

    std::shared_ptr<const MdNodeLog<T>> _log;
    qsizetype _logged = 0; // the first nodes, from `_log`
    QList<MdPtr<T>> _own;
    const MdPtr<T> *_data = nullptr; // the rest
    qsizetype _size = 0;
    bool _adopted = false;
};

template <class T> Q_DECLARE_TYPEINFO_BODY(MdNodes<T>, Q_RELOCATABLE_TYPE);

using MdInlineNodes = MdNodes<MdInline>;
using MdBlockNodes = MdNodes<MdBlock>;

// The text of a node. A node made by the parser views the storage of its parse, which the node
// keeps alive (md_arena.h); a node made on its own holds its own string. Copies view the same
// characters.
class MdString {
public:
    MdString() = default;
    MdString(QString own) : _own(std::move(own)), _view(_own) {}
    // A view of characters that live at least as long as the node that holds it.
    static MdString borrowed(QStringView text)
    {
        MdString s;
        s._view = text;
        return s;
    }
    QStringView view() const { return _view; }

private:
    QString _own;
    QStringView _view;
};

// ---- table records ----

enum class MdTableAlign { left, center, right };

struct MdTableCell {
    MdInlineNodes content; // empty for an empty or missing cell
    bool operator==(const MdTableCell &) const = default;
};

struct MdTableRow {
    QList<MdTableCell> cells;
    bool isHeader = false; // the first row only
    bool operator==(const MdTableRow &) const = default;
};

Q_DECLARE_TYPEINFO(MdTableCell, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(MdTableRow, Q_RELOCATABLE_TYPE);

// ---- blocks ----

class MdHeading final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::heading;
    MdHeading(int level, MdInlineNodes content) : MdBlock(staticKind), _level(level), _content(std::move(content)) {}
    int level() const { return _level; } // 1 to 6
    const MdInlineNodes &content() const { return _content; }

private:
    int _level;
    MdInlineNodes _content;
};

class MdParagraph final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::paragraph;
    explicit MdParagraph(MdInlineNodes content) : MdBlock(staticKind), _content(std::move(content)) {}
    const MdInlineNodes &content() const { return _content; }

private:
    MdInlineNodes _content;
};

class MdCodeBlock final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::codeBlock;
    MdCodeBlock(MdString code, std::optional<MdString> language)
        : MdBlock(staticKind), _code(std::move(code)), _language(std::move(language))
    {
    }
    QStringView code() const { return _code.view(); }
    // The fence's word; none (never "") when the fence has none.
    std::optional<QStringView> language() const
    {
        return _language ? std::optional<QStringView>(_language->view()) : std::nullopt;
    }

private:
    MdString _code;
    std::optional<MdString> _language;
};

class MdLatexBlock final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::latexBlock;
    explicit MdLatexBlock(MdString formula) : MdBlock(staticKind), _formula(std::move(formula)) {}
    QStringView formula() const { return _formula.view(); }

private:
    MdString _formula;
};

class MdBlockquote final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::blockquote;
    explicit MdBlockquote(MdBlockNodes children) : MdBlock(staticKind), _children(std::move(children)) {}
    ~MdBlockquote();
    const MdBlockNodes &children() const { return _children; }

private:
    MdBlockNodes _children;
};

class MdListItem final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::listItem;
    MdListItem(MdBlockNodes children, std::optional<bool> isChecked)
        : MdBlock(staticKind), _children(std::move(children)), _isChecked(isChecked)
    {
    }
    // The first child is the MdParagraph of the item line; nested blocks follow.
    const MdBlockNodes &children() const { return _children; }
    // Set for task-list items only.
    std::optional<bool> isChecked() const { return _isChecked; }

private:
    MdBlockNodes _children;
    std::optional<bool> _isChecked;
};

class MdList final : public MdBlock {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::list;
    MdList(bool ordered, qint64 start, MdNodes<MdListItem> items)
        : MdBlock(staticKind), _ordered(ordered), _start(start), _items(std::move(items))
    {
    }
    bool ordered() const { return _ordered; }
    // The first item's number (1 for bulleted lists). As written, so it may be near the limits.
    qint64 start() const { return _start; }
    const MdNodes<MdListItem> &items() const { return _items; }

private:
    bool _ordered;
    qint64 _start;
    MdNodes<MdListItem> _items;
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
    MdFootnoteDef(MdString id, MdInlineNodes content)
        : MdBlock(staticKind), _id(std::move(id)), _content(std::move(content))
    {
    }
    QStringView id() const { return _id.view(); }
    const MdInlineNodes &content() const { return _content; }

private:
    MdString _id;
    MdInlineNodes _content;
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
    explicit MdInlineSpan(MdInlineNodes children) : MdInline(staticKind), _children(std::move(children)) {}
    const MdInlineNodes &children() const { return _children; }

private:
    MdInlineNodes _children;
};

using MdBold = MdInlineSpan<MdNodeKind::bold>;
using MdItalic = MdInlineSpan<MdNodeKind::italic>;
using MdStrikethrough = MdInlineSpan<MdNodeKind::strikethrough>;
using MdHighlight = MdInlineSpan<MdNodeKind::highlight>;

class MdText final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::text;
    explicit MdText(MdString text) : MdInline(staticKind), _text(std::move(text)) {}
    // Never empty, never holds a line feed.
    QStringView text() const { return _text.view(); }

private:
    MdString _text;
};

class MdInlineCode final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::inlineCode;
    explicit MdInlineCode(MdString code) : MdInline(staticKind), _code(std::move(code)) {}
    QStringView code() const { return _code.view(); }

private:
    MdString _code;
};

class MdLink final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::link;
    MdLink(MdInlineNodes children, MdString url)
        : MdInline(staticKind), _children(std::move(children)), _url(std::move(url))
    {
    }
    const MdInlineNodes &children() const { return _children; } // the parsed label
    QStringView url() const { return _url.view(); }

private:
    MdInlineNodes _children;
    MdString _url;
};

class MdImage final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::image;
    MdImage(MdString alt, MdString url) : MdInline(staticKind), _alt(std::move(alt)), _url(std::move(url)) {}
    QStringView alt() const { return _alt.view(); } // not parsed
    QStringView url() const { return _url.view(); }

private:
    MdString _alt;
    MdString _url;
};

class MdLatexInline final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::latexInline;
    MdLatexInline(MdString formula, bool isDisplay)
        : MdInline(staticKind), _formula(std::move(formula)), _isDisplay(isDisplay)
    {
    }
    QStringView formula() const { return _formula.view(); }
    bool isDisplay() const { return _isDisplay; } // written between double dollar signs or as \[ \]

private:
    MdString _formula;
    bool _isDisplay;
};

class MdEmoji final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::emoji;
    explicit MdEmoji(MdString name) : MdInline(staticKind), _name(std::move(name)) {}
    QStringView name() const { return _name.view(); } // between the colons

private:
    MdString _name;
};

class MdFootnoteRef final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::footnoteRef;
    explicit MdFootnoteRef(MdString id) : MdInline(staticKind), _id(std::move(id)) {}
    QStringView id() const { return _id.view(); }

private:
    MdString _id;
};

class MdLineBreak final : public MdInline {
public:
    static constexpr MdNodeKind staticKind = MdNodeKind::lineBreak;
    // One shared instance serves every hard break.
    static const MdPtr<MdLineBreak> &instance();

private:
    MdLineBreak() : MdInline(staticKind) {}
};
