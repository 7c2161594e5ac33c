#pragma once

#include "widgets/markdown_text.h"

#include <QStringList>

// What a leaf laid out, line by line and piece by piece, for tests that compare two leaves.
class MdTextLeafTestSeam {
public:
    // Each line as "start+length top ascent/descent x piece".
    static QStringList lines(const MdTextLeaf &leaf)
    {
        QStringList out;
        for (int i = 0; i < int(leaf._lines.size()); ++i) {
            const MdTextLeaf::Line &l = leaf._lines[size_t(i)];
            const QTextLine line = leaf._textLine(i);
            out << QStringLiteral("%1+%2 %3 %4/%5 %6 p%7")
                       .arg(leaf._pieces[size_t(l.piece)].start + line.textStart())
                       .arg(line.textLength())
                       .arg(l.top)
                       .arg(l.ascent)
                       .arg(l.descent)
                       .arg(l.x)
                       .arg(l.piece);
        }
        return out;
    }
    // Each piece as "start+length top height".
    static QStringList pieces(const MdTextLeaf &leaf)
    {
        QStringList out;
        for (const MdTextLeaf::Piece &piece : leaf._pieces)
            out << QStringLiteral("%1+%2 %3 %4").arg(piece.start).arg(piece.length).arg(piece.top).arg(piece.height);
        return out;
    }
};
