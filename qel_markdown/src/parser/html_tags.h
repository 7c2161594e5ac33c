#pragma once

#include <QStringView>

// The HTML tags models write around words and around blocks ("<kbd>", "<sup>", "<details>"), which
// the renderer shows as their text without the tags. Only a bare tag counts, without attributes
// but for "<details open>": "a <b and c> d" is text.

// An opening or closing tag of those at `at` of `text`: its length, with its name (lower case, as
// listed) and whether it closes; or 0.
qsizetype mdTextTagAt(QStringView text, qsizetype at, QStringView *name = nullptr, bool *closing = nullptr);

// A line of only tags that frame blocks ("<details>", "</div>", "<br>"): it shows nothing and, like
// a blank line, separates the blocks around it.
bool mdIsTagLine(QStringView line);
