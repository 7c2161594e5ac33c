#pragma once

#include <QStringView>

#include <vector>

class QTextLayout;

struct EmojiSpan {
    int start = 0;
    int length = 0;
};

// The emoji in `text`, in order, touching sequences joined: pictographs drawn as emoji by
// default, a symbol asking for emoji with U+FE0F, keycaps, flags, skin tones, tag sequences and
// sequences joined by U+200D.
std::vector<EmojiSpan> findEmojiSpans(QStringView text);

// Gives each emoji span of the layout's text a format of its own, the colour emoji face first.
// Qt draws a character from the first face of the list that has it, and text faces such as
// DejaVu Sans carry outline emoji; a whole sequence in one face also keeps it one glyph.
// Call after the layout's formats are set and before it is laid out.
void formatEmojiSpans(QTextLayout &layout);
