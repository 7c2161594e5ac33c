#pragma once

// Library version of qel_markdown; the renderer depends on nothing of the app.
const char *qel_markdown_version();
