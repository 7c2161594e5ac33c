#pragma once

#include <QHash>
#include <QString>
#include <QStringView>

// A link's destination as written after "](" or after a definition's colon: the target, which
// "<…>" may enclose with spaces inside, then an optional title in quotes or parentheses; `url` is
// set to the target alone. False for an empty target or anything else after it.
bool mdReadLinkDestination(QStringView text, QStringView *url);

// The targets of reference links, by label: "[1]: https://a.org "Title"" lines anywhere in a
// text serve "[text][1]", "[1][]" and "[1]" anywhere in it. The first definition of a label wins.
class MdLinkDefinitions {
public:
    // The label and target of a definition line ("<…>" around the target taken off; a title after
    // it is allowed and not kept); false for any other line.
    static bool read(QStringView line, QStringView *label = nullptr, QStringView *target = nullptr);
    // Adds the definitions among the lines of `text`.
    void addLines(QStringView text);
    // The target of a label, matched without case and with runs of white space as one space;
    // empty for none.
    QString target(QStringView label) const;
    bool isEmpty() const { return _targets.isEmpty(); }
    bool operator==(const MdLinkDefinitions &o) const { return _targets == o._targets; }
    bool operator!=(const MdLinkDefinitions &o) const { return !(*this == o); }

private:
    static QString _key(QStringView label);
    QHash<QString, QString> _targets;
};

// The definitions of a text that grows at its end, read only in what was appended: the complete
// lines once, the unfinished last line at every update.
class MdLinkDefinitionScan {
public:
    // Reads `text`, which begins with the text of the last update when `grew`; whether the
    // definitions changed.
    bool update(QStringView text, bool grew);
    const MdLinkDefinitions &definitions() const { return _all; }

private:
    MdLinkDefinitions _complete; // of the lines before `_completeTo`
    qsizetype _completeTo = 0;
    MdLinkDefinitions _all;
};
