#pragma once

#include <QString>

// Text from outside (an MCP server's tool names and descriptions) as it may be shown: control
// characters and the marks that reorder a line (bidirectional embeddings, overrides, isolates)
// become U+FFFD, so what shows can neither pose as another name nor break out of its line. Line
// breaks and tabs stay when `multiLine`.
QString displayText(const QString &text, bool multiLine = false);
