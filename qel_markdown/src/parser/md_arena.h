#pragma once

#include "ast.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

// The storage of one parse: the parsed text, the texts the parse had to make (joined lines, line
// feeds turned into spaces) and the nodes themselves, carved out of a few large blocks. Every node
// made in it holds it, so node texts are views and nothing is freed node by node: it goes with the
// last node. (A parse used to cost about a dozen heap allocations per paragraph.)
class MdArena {
public:
    explicit MdArena(QString source);
    ~MdArena();
    MdArena(const MdArena &) = delete;
    MdArena &operator=(const MdArena &) = delete;

    void *allocate(std::size_t bytes, std::size_t align);
    // Room for `size` characters, to be written before a view of them is handed out.
    char16_t *chars(qsizetype size);
    const QString &source() const { return _source; }
    // Whether the characters lie in the source or in the arena's blocks.
    bool holds(QStringView text) const;

    void hold() { ++_holders; }
    // The arena deletes itself when its last holder (a node or the parse) lets go.
    void drop()
    {
        if (--_holders == 0)
            delete this;
    }

private:
    struct Block {
        std::byte *begin;
        std::byte *end;
    };
    QString _source;
    std::vector<Block> _blocks;
    std::byte *_at = nullptr;
    std::byte *_end = nullptr;
    std::size_t _nextSize;
    qint64 _holders = 0;
};

class MdTextResume;
class MdLinkDefinitions;

// What the block parser learns during one parse and keeps for the rest of it.
struct MdParseNotes {
    // The parse of a text that grows at its end resumes from this (see MdTextResume), whose text
    // the source's first `known` characters are; `resumed` once a last paragraph did.
    MdTextResume *resume = nullptr;
    qsizetype known = 0;
    bool resumed = false;
    // A block was decided by a search for a closing marker that ran to the end of the text (an
    // opener that found none opens nothing): more text may change that block and all after it.
    bool readToEnd = false;
    // Per list of lines (by its first element) and kind of closing marker: no line after `from`
    // closes a formula, so an opener there finds no closer without a search.
    struct NoCloser {
        const void *lines;
        int kind;
        qsizetype count; // the list's length
        qsizetype from;
    };
    QVarLengthArray<NoCloser, 4> noClosers;
    // How many quotes inside list items enclose the one being parsed.
    int itemQuotes = 0;
    // The reference link definitions of the whole text.
    const MdLinkDefinitions *definitions = nullptr;
};

// What the parser's functions make nodes and node texts with, for one parse.
class MdStore {
public:
    // `source` is the text being parsed; nodes view it where they can.
    explicit MdStore(QString source);
    ~MdStore();
    MdStore(const MdStore &) = delete;
    MdStore &operator=(const MdStore &) = delete;

    const QString &source() const { return _arena->source(); }

    template <class T, class... Args> MdPtr<T> make(Args &&...args) const
    {
        T *node = new (_arena->allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
        static_cast<MdNode *>(node)->_arena = _arena;
        _arena->hold();
        return MdPtr<T>(node);
    }
    // Children for a node, moved out of `gathered` into the arena.
    template <class T, qsizetype N> MdNodes<T> nodes(QVarLengthArray<MdPtr<T>, N> &gathered) const
    {
        if (gathered.isEmpty())
            return {};
        auto *data =
            static_cast<MdPtr<T> *>(_arena->allocate(sizeof(MdPtr<T>) * std::size_t(gathered.size()), alignof(MdPtr<T>)));
        for (qsizetype i = 0; i < gathered.size(); ++i)
            new (data + i) MdPtr<T>(std::move(gathered[i]));
        return MdNodes<T>::adopt(data, gathered.size());
    }
    template <class T> MdNodes<T> nodes(MdPtr<T> node) const
    {
        QVarLengthArray<MdPtr<T>, 1> one;
        one.append(std::move(node));
        return nodes(one);
    }
    // A node text of these characters: a view where they lie in the source or the arena, else a copy.
    MdString text(QStringView text) const;
    // The characters with every line feed a space.
    MdString mended(QStringView text) const;
    // Lines joined with "\n": a view where they follow one another in the source, else a copy in
    // the arena.
    QStringView joined(const QList<QStringView> &lines, qsizetype from, qsizetype to) const;
    QStringView joined(const QList<QStringView> &lines) const { return joined(lines, 0, lines.size()); }

    MdParseNotes &notes() const { return _notes; }
    // The characters copied into the arena.
    QStringView copy(QStringView text) const;

private:
    MdArena *_arena;
    mutable MdParseNotes _notes;
};
