#pragma once

#include "theme/color_scheme.h"

#include <qel_markdown/markdown_theme.h>

// The chat's Markdown look.
class ChatMarkdownTheme {
public:
    // For the colour scheme: the light or dark base with the app's colours and sizes.
    static MarkdownTheme forScheme(const ColorScheme &colors, bool dark);
};
