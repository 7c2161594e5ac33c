#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The switches and callbacks of the Markdown renderer; nothing else of it is configurable. The
// defaults are the chat bubble's values, all but buildOnlyNearScreen.
struct MarkdownConfig {
    bool enableCodeFolding = true;
    // A code block folds when it has more lines than this.
    int codeFoldLineLimit = 15;
    // A tapped link's URL; none: links ignore taps. The host decides what opens.
    std::function<void(const QString &url)> onLinkTap;
    // The PNG bytes of a diagram exported as an image; not awaited.
    std::function<void(const QByteArray &png)> onMermaidImageSave;
    // Inline images taller than this are scaled down to it; 0: no limit.
    int imageMaxHeight = 400;
    // The encoded bytes of a tapped, loaded inline image; none: taps on images do nothing.
    std::function<void(const QByteArray &encoded)> onImageTap;
    // Builds and lays out only the blocks near the part of the view on screen (a view in a
    // scrolled list); the others stand with a height guessed from their size until they come near.
    bool buildOnlyNearScreen = false;
};
