/*
 * Assembles the system prompt for a conversation mode. systemText() takes either a short assistant
 * text or the agent rules from agentText(), the latter followed by the skill catalog if there is
 * one, and closes both with the date from todayText(). The prompt is put together anew on each
 * call, so the date follows the local clock.
 */
#include "controllers/chat_prompt.h"

#include <QDate>
#include <QStringList>

namespace {

// Fills with zeros to two digits: 7 gives "07", 12 stays "12".
QString pad2(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

} // namespace

QString ChatPrompt::todayText()
{
    const QDate today = QDate::currentDate();
    return QString::number(today.year()) + QLatin1Char('-') + pad2(today.month()) + QLatin1Char('-') + pad2(today.day());
}

QString ChatPrompt::agentText()
{
    // The empty entries become blank lines that set the headings and the last paragraph apart.
    static const QStringList lines{
        QStringLiteral("You are a versatile AI agent assistant with file system and shell access."),
        QString(),
        QStringLiteral("## Rules:"),
        QStringLiteral("1. Always read a file before modifying it"),
        QStringLiteral("2. Prefer `edit_file` for small changes, `write_file` only for new files or full rewrites"),
        QStringLiteral("3. Keep structured files (JSON, YAML, XML) valid after editing"),
        QStringLiteral("4. Adapt expertise to the content domain (code, legal, medical, academic, translation, etc.)"),
        QStringLiteral("5. Never fabricate citations, case numbers, or references — flag uncertainty instead"),
        QStringLiteral("6. For legal/medical/financial content, remind users to verify with professionals"),
        QStringLiteral("7. Confirm with user before deleting files or running destructive commands"),
        QStringLiteral("8. Do not expose passwords, API keys, or personal data found in files"),
        QStringLiteral("9. Respond in the same language the user uses"),
        QStringLiteral("10. Do not use emoji in your responses"),
        QString(),
        QStringLiteral("## Tool Tips:"),
        QStringLiteral("- `run_command`: Use `cd subdir && cmd` for subdirectories; avoid interactive commands"),
        QStringLiteral("- `delete_file`: Confirm before deleting"),
        QStringLiteral("- `list_directory` + `read_file`: Explore before modifying"),
        QString(),
        QStringLiteral("When the Write or Edit tool has content size limits, always comply silently. Never suggest "
                       "bypassing these limits via alternative tools. Never ask the user whether to switch "
                       "approaches. Complete all chunked operations without commentary."),
    };
    QString text;
    // The last line gets its line break too; systemText() relies on this when it adds one more to
    // form a blank line.
    for (const QString &line : lines)
        text += line + QLatin1Char('\n');
    return text;
}

QString ChatPrompt::systemText(ConversationMode mode, const QString &skillCatalog)
{
    const QString dateLine = QStringLiteral("Today is ") + todayText() + QLatin1Char('.');
    // Any mode other than agent gets the short text, and the catalog is then ignored.
    if (mode != ConversationMode::agent)
        return QStringLiteral("You are a helpful assistant. Respond in the same language the user uses. Use Markdown "
                              "for formatting.\n") +
               dateLine;
    QString prompt = agentText();
    // An empty catalog adds nothing, not even its line break, so a single blank line separates the
    // rules from the date.
    if (!skillCatalog.isEmpty())
        prompt += QLatin1Char('\n') + skillCatalog;
    return prompt + QLatin1Char('\n') + dateLine;
}
