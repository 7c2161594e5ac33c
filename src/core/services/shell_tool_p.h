#pragma once

#include "services/shell_tool.h"

// The tests' way to the safety check and the search path a command is run with, which a run
// would reach only by running the command.
class ShellToolTestSeam {
public:
    static std::optional<QString> checkCommandSafety(const QString &command);
    static const QStringList &dangerousPatternSources();
    static Future<QMap<QString, QString>> buildEnvironment();
    static Future<QString> resolveFullPath();
    static QString fallbackFullPath();
};

inline std::optional<QString> ShellToolTestSeam::checkCommandSafety(const QString &command)
{
    return ShellTool::_checkCommandSafety(command);
}
inline const QStringList &ShellToolTestSeam::dangerousPatternSources() { return ShellTool::_dangerousPatternSources(); }
inline Future<QMap<QString, QString>> ShellToolTestSeam::buildEnvironment() { return ShellTool::_buildEnvironment(); }
inline Future<QString> ShellToolTestSeam::resolveFullPath() { return ShellTool::_resolveFullPath(); }
inline QString ShellToolTestSeam::fallbackFullPath() { return ShellTool::_fallbackFullPath(); }
