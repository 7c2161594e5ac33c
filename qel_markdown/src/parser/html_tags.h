#pragma once

#include <QStringView>

// The HTML tags models write around words and around blocks ("<kbd>", "<sup>", "<details>",
// "<div align=\"center\">", "<a href=…>"), which the renderer shows as what they mean or as their
// text without the tags. A tag's attributes must have values (but "<details open>"), so that
// "a <b and c> d" is text.

// An opening or closing tag of those at `at` of `text`: its length, with its name (lower case, as
// listed), whether it closes and the text of its attributes; or 0.
qsizetype mdTextTagAt(QStringView text, qsizetype at, QStringView *name = nullptr, bool *closing = nullptr,
                      QStringView *attributes = nullptr);

// The value of the attribute `name` (lower case) in attributes as mdTextTagAt gives them; empty
// for none.
QStringView mdTagAttribute(QStringView attributes, QStringView name);

// A line of only tags that frame blocks ("<details>", "</div>", "<p align=\"center\">"): it shows
// nothing and, like a blank line, separates the blocks around it.
bool mdIsTagLine(QStringView line);

// "<hr>", "<hr/>" or "<hr />" alone on the line (trimmed): a thematic break.
bool mdIsRuleTag(QStringView line);
