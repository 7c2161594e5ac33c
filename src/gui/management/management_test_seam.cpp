/*
 * Lets tests look at state that the management dialogs keep to themselves. Each function takes its
 * object by const reference and returns a value, so a test gets a snapshot and cannot change the
 * dialog through it.
 */
#include "management/management_test_seam_p.h"

#include "management/mcp_import_dialog.h"
#include "management/mcp_server_card.h"
#include "management/model_editor_dialog.h"
#include "management/web_search_manager_dialog.h"

int ManagementTestSeam::parseCount(const McpImportDialog &dialog) { return dialog._parseCount; }

// The lines are worked out for the label's width at the time of the call, so ask again after a
// resize.
QStringList ManagementTestSeam::shownLines(const McpLinesLabel &label) { return label._lines(label.width()); }

bool ManagementTestSeam::contextTokensSet(const ModelEditorDialog &dialog) { return dialog._contextTokensSet; }

SettingsDialog::CheckState ManagementTestSeam::checkState(const SettingsDialog &dialog) { return dialog._checkState; }

bool ManagementTestSeam::hasEdits(const WebSearchManagerDialog &dialog) { return dialog._edited; }
