#pragma once

#include "services/workspace_paths.h"
#include "utils/future.h"

#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

// The shell command tool of an agent request: a command line run by the login shell in a folder
// of the workspace, with the login shell's search path, a time limit and capped output. Commands
// that match a dangerous pattern are refused.
class ShellTool {
public:
    // The result text of one command; never fails.
    static Future<QString> run(const WorkspacePaths &paths, const QString &command, qint64 timeoutSeconds,
                               const std::optional<QString> &workingDirectory);

private:
    friend class ShellToolTestSeam; // shell_tool_p.h

    // The blocked message of the first dangerous pattern that matches, or nothing.
    static std::optional<QString> _checkCommandSafety(const QString &command);
    // The source texts of the ten blocked patterns, in test order.
    static const QStringList &_dangerousPatternSources();
    // The environment entries that replace the program's own for a command: PATH.
    static Future<QMap<QString, QString>> _buildEnvironment();
    // The program's environment without what is the app's alone (secret-named variables, the
    // session bus), with the entries put in.
    static QProcessEnvironment _commandEnvironment(const QMap<QString, QString> &entries);
    // The search path of the login shell, probed once per process (5 s limit), else the fallback.
    static Future<QString> _resolveFullPath();
    // The search path used when the probe fails.
    static QString _fallbackFullPath();
    // SHELL, else /bin/zsh, /bin/bash or /bin/sh, whichever exists first.
    static QString _loginShell();
};
