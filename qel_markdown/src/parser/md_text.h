#pragma once

#include <QChar>
#include <QStringView>

// White space for trimming and indentation: ECMAScript's "\s" set plus U+0085.
bool isMdWhiteSpace(QChar c);
QStringView mdTrimmed(QStringView text);
QStringView mdLeftTrimmed(QStringView text);
// Leading white-space characters; a tab counts one, like a space.
qsizetype mdIndentation(QStringView line);
bool mdIsBlank(QStringView line);
