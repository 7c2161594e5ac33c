#pragma once

#include "management/settings_dialog.h"

#include <QStringList>

class McpImportDialog;
class McpLinesLabel;
class ModelEditorDialog;
class WebSearchManagerDialog;

// For tests: what the management views keep without showing it anywhere a test could read.
class ManagementTestSeam {
public:
    // How many times the import dialog has read its text (it waits for a pause in typing).
    static int parseCount(const McpImportDialog &dialog);
    // The lines a label shows at its current width.
    static QStringList shownLines(const McpLinesLabel &label);
    // The context size was typed, so a model's own default no longer fills it in.
    static bool contextTokensSet(const ModelEditorDialog &dialog);
    static SettingsDialog::CheckState checkState(const SettingsDialog &dialog);
    // Something was changed since the dialog opened.
    static bool hasEdits(const WebSearchManagerDialog &dialog);
};
