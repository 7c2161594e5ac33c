#include <qel_mermaid/diagram_text_style.h>

#include <QFontInfo>

#include <algorithm>
#include <cmath>

DiagramTextStyle DiagramTextStyle::withSize(double size) const
{
    DiagramTextStyle s = *this;
    s.fontSize = size;
    return s;
}

DiagramTextStyle DiagramTextStyle::withWeight(int value) const
{
    DiagramTextStyle s = *this;
    s.weight = value;
    return s;
}

QFont DiagramTextStyle::font() const
{
    QFont f;
    // Emoji in labels come from the colour face, after the text face. In a list Qt takes the
    // first family it knows by name, and an alias such as "Sans Serif" resolves only alone: the
    // face it stands for goes first.
    f.setFamilies({QFontInfo(f).family(), QStringLiteral("Noto Color Emoji")});
    // Sizes are logical pixels, so they stay the same on every screen and in exported images.
    const double size = std::isfinite(fontSize) ? std::clamp(fontSize, 1.0, 1000.0) : 14.0;
    f.setPixelSize(std::max(1, int(std::lround(size))));
    f.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
    f.setItalic(italic);
    f.setUnderline(underline);
    return f;
}
