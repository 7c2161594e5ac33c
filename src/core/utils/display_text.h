#pragma once

#include <QString>

// Text from outside (the names of MCP servers, their tools and skills, their descriptions, a
// command on a call card) as it may be shown: the marks that hide or reorder text show as their
// %XX codes, as on a link's hover, so what shows can neither pose as another name nor break out
// of its line. Line breaks and tabs stay when `multiLine`.
QString displayText(const QString &text, bool multiLine = false);
