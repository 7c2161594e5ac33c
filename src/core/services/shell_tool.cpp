/*
 * Runs one command line through the user's login shell and answers with compact JSON. A run
 * refuses blocked commands first, then settles the working directory, then waits for the search
 * path, and only then starts the shell, so a refused command or a bad folder starts no process.
 * The search path comes from a probe of the same shell, kept in file-level variables so that
 * waiting and later commands share one probe. Failures of the command's process are turned into
 * result text too.
 */
#include "services/shell_tool.h"

#include "llm/tool.h"
#include "services/shell_process.h"
#include "utils/json_utils.h"

#include <solvane_base/ecma_regex.h>

#include <QDebug>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace {

// 100 KiB, the output cap of a command; the search path probe sets its own cap of 1 MiB.
constexpr qsizetype kOutputCap = 102400;

// The source text stays beside the compiled form because the refusal message quotes it.
struct DangerousPattern {
    QString source;
    QRegularExpression regex;
};

// Compiled once, from the sources handed to the first call.
const QList<DangerousPattern> &_dangerousPatterns(const QStringList &sources)
{
    static const QList<DangerousPattern> patterns = [&sources] {
        QList<DangerousPattern> list;
        for (const QString &source : sources)
            list.append({source, EcmaRegex::compile(source, true)});
        return list;
    }();
    return patterns;
}

// The probe's outcome stays in force for the life of the process.
QString _pathCache;
// Set by settle together with _pathCache, whether the path came from the probe or from the
// fallback.
bool _pathResolved = false;
// Holds a value only while a probe is running. No lock guards these three variables, so
// _resolveFullPath and the probe's callbacks must run on one thread.
std::optional<Future<QString>> _pathProbe;

Json _u(const QString &text) { return Json(json::utf8(text)); }

// For "stdout" the possible keys are stdout, stdout_truncated, stdout_total_bytes and stdout_note.
// The last three appear only when they apply, so a missing key means there is nothing to report.
void _addStream(Json &out, const char *name, const CapturedOutput &captured)
{
    if (captured.text.isEmpty())
        return;
    const std::string key(name);
    out[key] = _u(captured.text);
    if (captured.truncated) {
        out[key + "_truncated"] = true;
        out[key + "_total_bytes"] = captured.total;
    }
    if (captured.replacedBytes)
        out[key + "_note"] = "Bytes that were not valid UTF-8 were replaced with U+FFFD.";
}

} // namespace

const QStringList &ShellTool::_dangerousPatternSources()
{
    // The order decides which pattern a refusal names, since the check stops at the first match: a
    // command holding both mkfs and reboot is reported under mkfs.
    static const QStringList sources{
        QStringLiteral("\\brm\\s+.*-r.*\\s+/\\s*"),
        QStringLiteral("\\bmkfs\\b"),
        QStringLiteral("\\bdd\\s+if="),
        QStringLiteral(">\\s*/dev/sd"),
        QStringLiteral("\\bformat\\s+[a-zA-Z]:"),
        QStringLiteral(":\\(\\)\\s*\\{\\s*:\\|:&\\s*\\}\\s*;:"),
        QStringLiteral("\\bshutdown\\b"),
        QStringLiteral("\\breboot\\b"),
        QStringLiteral("\\binit\\s+0\\b"),
        QStringLiteral("\\bhalt\\b"),
    };
    return sources;
}

namespace {

// The command as the shell reads its words, for the common ways a word is written around the
// list: quotes and backslashes removed (r''m, \rm, "/"), $IFS as a space, the parentheses
// and backquotes of a substitution as spaces, and short flags written together ("-fr") or long
// ("--recursive") as single ones. Variables and text a command makes are not seen.
QString _plainCommand(const QString &command)
{
    QString s = command;
    // Must come before the braces are blanked below; otherwise "${IFS}" would turn into "$ IFS "
    // and no longer be found.
    s.replace(QStringLiteral("${IFS}"), QStringLiteral(" ")).replace(QStringLiteral("$IFS"), QStringLiteral(" "));
    // Removed rather than replaced by spaces, so that the pieces of a word close up: r''m becomes
    // rm.
    s.remove(QLatin1Char('\'')).remove(QLatin1Char('"')).remove(QLatin1Char('\\'));
    // Spaces, not nothing, keep the words apart: "$(rm -r /)" becomes "$ rm -r / ", where the flag
    // rewrites below can see whitespace around each flag.
    for (const QChar c : {QLatin1Char('('), QLatin1Char(')'), QLatin1Char('`'), QLatin1Char('{'), QLatin1Char('}')})
        s.replace(c, QLatin1Char(' '));
    static const QRegularExpression longRecursive(QStringLiteral("(?<=\\s)--recursive\\b"),
                                                  QRegularExpression::CaseInsensitiveOption);
    s.replace(longRecursive, QStringLiteral("-r"));
    // Takes two or more letters after one dash, with whitespace before and whitespace or the end
    // after. "-r" alone is already single, and "--force" does not match because its second
    // character is a dash.
    static const QRegularExpression flagGroup(QStringLiteral("(?<=\\s)-([A-Za-z]{2,})(?=\\s|$)"));
    // The result is built apart from s, since the match positions refer to the unchanged s. "rm
    // -fr /" becomes "rm -f -r /", and only then does the rm pattern find its "-r".
    QString out;
    qsizetype from = 0;
    for (auto it = flagGroup.globalMatch(s); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += s.mid(from, m.capturedStart() - from);
        QStringList flags;
        for (const QChar c : m.capturedView(1))
            flags << QStringLiteral("-") + c;
        out += flags.join(QLatin1Char(' '));
        from = m.capturedEnd();
    }
    // Adds the text after the last group; without any group, from is still 0 and the whole of s is
    // returned.
    return out + s.mid(from);
}

// A command runs with the user's rights, but it is not handed what the app's process holds for
// others: variables named like secrets (API keys, tokens, passwords a launcher passed to the
// app) are left out, and the desktop's session bus, where the secret store answers any caller,
// is named as disabled. Unsetting the bus would not do: clients then find it under
// XDG_RUNTIME_DIR. A command that names the bus itself still reaches it.
bool _looksSecret(const QString &name)
{
    // Matches anywhere in the name and in any case: my_api_token is left out, and so is
    // KEYBOARD_LAYOUT, because it contains KEY.
    static const QRegularExpression secret(QStringLiteral("KEY|TOKEN|SECRET|PASSWORD|PASSWD|CREDENTIAL"),
                                           QRegularExpression::CaseInsensitiveOption);
    return secret.match(name).hasMatch();
}

} // namespace

QProcessEnvironment ShellTool::_commandEnvironment(const QMap<QString, QString> &entries)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // keys() hands back a list of its own, so removing variables does not disturb the loop.
    for (const QString &name : environment.keys()) {
        if (_looksSecret(name))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    // Put in last so that the probed PATH replaces the inherited one. These names do not pass
    // through _looksSecret.
    for (auto it = entries.begin(); it != entries.end(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

std::optional<QString> ShellTool::_checkCommandSafety(const QString &command)
{
    const QString plain = _plainCommand(command);
    for (const DangerousPattern &p : _dangerousPatterns(_dangerousPatternSources())) {
        // Both forms are needed. "rm -fr /" matches only once its flags are split, while ":(){
        // :|:& };:" matches only as typed, because the plain form has lost its parentheses and
        // braces.
        if (p.regex.match(command).hasMatch() || p.regex.match(plain).hasMatch())
            return QStringLiteral("Blocked: command matches dangerous pattern \"") + p.source + QLatin1Char('"');
    }
    return std::nullopt;
}

QString ShellTool::_loginShell()
{
    const QString shell = qEnvironmentVariable("SHELL");
    if (!shell.isEmpty())
        return shell;
    // Reached only when SHELL is unset or empty. A candidate counts only if it is executable;
    // /bin/sh is returned without a test, so there is always an answer.
    for (const char *candidate : {"/bin/zsh", "/bin/bash"}) {
        if (QFileInfo(QString::fromLatin1(candidate)).isExecutable())
            return QString::fromLatin1(candidate);
    }
    return QStringLiteral("/bin/sh");
}

QString ShellTool::_fallbackFullPath()
{
    const QString home = qEnvironmentVariable("HOME");
    // The inherited PATH goes first, so its folders win. It is one entry and is not split: the
    // duplicate check below compares it as a whole, and a folder inside it may appear a second
    // time, which does not change the search order.
    const QStringList candidates{qEnvironmentVariable("PATH"),         QStringLiteral("/usr/local/bin"),
                                 QStringLiteral("/usr/local/sbin"),    QStringLiteral("/opt/homebrew/bin"),
                                 QStringLiteral("/opt/homebrew/sbin"), home + QStringLiteral("/.nvm/current/bin"),
                                 home + QStringLiteral("/.volta/bin"), home + QStringLiteral("/.pub-cache/bin"),
                                 home + QStringLiteral("/.cargo/bin"), home + QStringLiteral("/go/bin")};
    QStringList kept;
    for (const QString &entry : candidates) {
        if (!entry.isEmpty() && !kept.contains(entry))
            kept << entry;
    }
    return kept.join(QLatin1Char(':'));
}

Future<QString> ShellTool::_resolveFullPath()
{
    // Three cases: a settled path is answered at once, a running probe is shared, and otherwise a
    // new probe starts.
    if (_pathResolved)
        return Future<QString>::resolved(_pathCache);
    if (_pathProbe)
        return *_pathProbe; // a probe is running already: share it

    Promise<QString> promise;
    // Stored before the shell is started, so that a call arriving meanwhile joins this probe
    // instead of starting another.
    _pathProbe = promise.future();
    // Updates the shared state before resolving the promise, so code woken by it that asks again
    // gets the cached path and not a probe that is over.
    const auto settle = [promise](const QString &value) {
        _pathCache = value;
        _pathResolved = true;
        _pathProbe.reset();
        promise.resolve(value);
    };
    ShellRunOptions options;
    options.program = _loginShell();
    // An interactive login shell reads both kinds of startup file, where users usually extend
    // PATH, before it runs the echo.
    options.arguments = {QStringLiteral("-i"), QStringLiteral("-l"), QStringLiteral("-c"), QStringLiteral("echo $PATH")};
    options.timeoutMs = 5000;
    options.terminateGraceMs = -1; // the probe is not waited for past its limit
    options.outputCap = 1 << 20;
    ShellProcess::run(options).then(
        [settle](const ShellRunOutcome &outcome) {
            if (outcome.timedOut) {
                qDebug().noquote() << QStringLiteral(
                    "[FileToolService] Failed to resolve full PATH: TimeoutException after 0:00:05.000000");
                settle(_fallbackFullPath());
                return;
            }
            // Trimming drops the newline that echo adds. A nonzero exit or blank output counts as
            // a failed probe, and the fallback is then cached for good, just as a probed path
            // would be.
            const QString path = outcome.out.text.trimmed();
            settle(outcome.exitCode == 0 && !path.isEmpty() ? path : _fallbackFullPath());
        },
        [settle](std::exception_ptr error) {
            qDebug().noquote() << QStringLiteral("[FileToolService] Failed to resolve full PATH: ") + errorText(error);
            settle(_fallbackFullPath());
        });
    return promise.future();
}

Future<QMap<QString, QString>> ShellTool::_buildEnvironment()
{
    return _resolveFullPath().map<QMap<QString, QString>>([](const QString &path) {
        QMap<QString, QString> entries;
        // With no entry, _commandEnvironment keeps the inherited PATH instead of overwriting it
        // with an empty one.
        if (!path.isEmpty())
            entries.insert(QStringLiteral("PATH"), path);
        return entries;
    });
}

Future<QString> ShellTool::run(const WorkspacePaths &paths, const QString &command, qint64 timeoutSeconds,
                               const std::optional<QString> &workingDirectory)
{
    // Copies the command, because the process callbacks may use this after run has returned.
    const auto failure = [command](const QString &error) {
        Json out = Json::object();
        out["success"] = false;
        out["error"] = _u(error);
        out["command"] = _u(command);
        out["platform"] = "macos";
        return json::toCompact(out);
    };

    // Comes before any look at the folder. Unlike failure, this answer carries no platform key.
    if (const auto blocked = _checkCommandSafety(command)) {
        Json out = Json::object();
        out["success"] = false;
        out["error"] = _u(*blocked);
        out["command"] = _u(command);
        return Future<QString>::resolved(json::toCompact(out));
    }

    QString directory;
    try {
        // An empty string counts as not given and selects the workspace folder. What safePath
        // throws is caught below and becomes a result text.
        const bool given = workingDirectory && !workingDirectory->isEmpty();
        directory = given ? paths.safePath(*workingDirectory) : paths.workspacePath();
        if (!QFileInfo(directory).isDir())
            return Future<QString>::resolved(toolFailureText(QStringLiteral("Working directory does not exist: ") +
                                                             (given ? *workingDirectory : paths.workspacePath())));
    } catch (...) {
        return Future<QString>::resolved(failure(errorText(std::current_exception())));
    }

    // Reports the folder as the caller wrote it, not the resolved path: "src" stays "src", and a
    // missing value shows as ".".
    const QString shownDirectory = workingDirectory.value_or(QStringLiteral("."));
    Promise<QString> done;
    // No error handler is given, because _resolveFullPath answers a failed or timed-out probe with
    // the fallback. If it were changed to pass errors on, done would need resolving here as well.
    _buildEnvironment().then([=](const QMap<QString, QString> &entries) {
        ShellRunOptions options;
        options.program = _loginShell();
        options.arguments = {QStringLiteral("-i"), QStringLiteral("-l"), QStringLiteral("-c"), command};
        options.workingDirectory = directory;
        options.environment = _commandEnvironment(entries);
        // Seconds to milliseconds, so 30 becomes 30000. The cap of 2^40 seconds is applied before
        // multiplying, which keeps the product within qint64; zero and negative limits are passed
        // on as 0.
        options.timeoutMs = timeoutSeconds > 0 ? std::min<qint64>(timeoutSeconds, qint64(1) << 40) * 1000 : 0;
        options.outputCap = kOutputCap;
        ShellProcess::run(options).then(
            [=](const ShellRunOutcome &outcome) {
                Json out = Json::object();
                // A command stopped by the time limit is no success, whatever its exit code.
                out["success"] = outcome.exitCode == 0 && !outcome.timedOut;
                out["command"] = _u(command);
                out["exit_code"] = outcome.exitCode;
                out["working_directory"] = _u(shownDirectory);
                out["platform"] = "macos";
                _addStream(out, "stdout", outcome.out);
                _addStream(out, "stderr", outcome.err);
                if (outcome.timedOut) {
                    out["error"] = _u(QStringLiteral("Command timed out after ") + QString::number(timeoutSeconds) +
                                      QStringLiteral("s and was killed"));
                    out["timed_out"] = true;
                }
                done.resolve(json::toCompact(out));
            },
            [=](std::exception_ptr error) { done.resolve(failure(errorText(error))); });
    });
    return done.future();
}
