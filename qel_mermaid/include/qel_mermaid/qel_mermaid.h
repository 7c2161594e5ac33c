#pragma once

// Library version of qel_mermaid; the renderer depends on nothing of the app.
const char *qel_mermaid_version();
