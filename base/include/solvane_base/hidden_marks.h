#pragma once

#include <QString>
#include <QStringView>

// Text from outside (link targets, the names of MCP servers, tools and skills, a command on a
// call card) as it may be shown: every character that hides or reorders text (controls,
// bidirectional marks, zero-width and invisible fillers, tag characters) is written as the %XX
// codes of its UTF-8 bytes, so what shows can neither pose as other text nor break out of its
// line. A zero-width joiner between two emoji stays (it joins them into one picture).
namespace hiddenmarks {

bool isHidden(char32_t c);
// `keepLines`: line feeds, carriage returns and tabs stay.
QString shown(QStringView text, bool keepLines = false);

} // namespace hiddenmarks
