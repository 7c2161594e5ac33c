/*
 * Returns the version as a string literal, which callers must not free.
 */
#include <qel_markdown/qel_markdown.h>

const char *qel_markdown_version() { return "1.0.0"; }
