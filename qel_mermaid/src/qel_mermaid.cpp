/*
 * Reports the version as a string literal, which callers must not free.
 */
#include <qel_mermaid/qel_mermaid.h>

const char *qel_mermaid_version() { return "1.0.0"; }
