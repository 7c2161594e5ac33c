/*
 * Turns a conversation into Markdown text and a title into a file name by string work alone,
 * without touching a file. The Markdown starts with the title and both times, then gives one
 * section per message in list order. The file name is cut by ChatProvider's private text cutter,
 * open to this class as a friend.
 */
#include "controllers/conversation_export.h"

#include "controllers/chat_provider.h"

#include <solvane_base/ecma_regex.h>

#include <QDate>
#include <QRegularExpression>

namespace {

QString pad2(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

} // namespace

// Reads the parts as the QDateTime holds them, without converting the time zone, so a UTC value
// prints in UTC. Seconds are dropped: 09:07:45 on 5 March 2024 gives "2024-03-05 09:07".
QString ConversationExport::formatDateTime(const QDateTime &time)
{
    const QDate d = time.date();
    const QTime t = time.time();
    return QString::number(d.year()) + QLatin1Char('-') + pad2(d.month()) + QLatin1Char('-') + pad2(d.day()) +
           QLatin1Char(' ') + pad2(t.hour()) + QLatin1Char(':') + pad2(t.minute());
}

QString ConversationExport::sanitizeFileName(const QString &title)
{
    static const QRegularExpression reserved = EcmaRegex::compile(QStringLiteral("[<>:\"/\\\\|?*]"));
    static const QRegularExpression whitespace = EcmaRegex::compile(QStringLiteral("\\s+"));
    QString name = title;
    name.replace(reserved, QStringLiteral("_"));
    name.replace(whitespace, QStringLiteral("_"));
    // The cut comes last, so the limit counts the characters of the finished name. A run of white
    // space has shrunk to one "_" by then, while reserved characters are replaced one by one:
    // "a/b:  c" becomes "a_b__c".
    name = ChatProvider::_cutText(name, 50);
    // An empty title would leave only the extension, a hidden file.
    return name.isEmpty() ? QStringLiteral("untitled") : name;
}

QString ConversationExport::markdownText(const Conversation &conversation)
{
    QString out;
    const auto line = [&out](const QString &text) { out += text + QLatin1Char('\n'); };
    line(QStringLiteral("# ") + conversation.title);
    line(QString());
    line(QStringLiteral("> 创建时间: ") + formatDateTime(conversation.createdAt));
    line(QStringLiteral("> 更新时间: ") + formatDateTime(conversation.updatedAt));
    line(QString());
    line(QStringLiteral("---"));
    line(QString());
    for (const auto &message : conversation.messages) {
        QString label;
        switch (message->role) {
        case MessageRole::user:
            label = QStringLiteral("用户");
            break;
        case MessageRole::assistant:
            label = QStringLiteral("助手");
            break;
        case MessageRole::system:
            label = QStringLiteral("系统");
            break;
        case MessageRole::tool:
            label = QStringLiteral("工具");
            break;
        }
        line(QStringLiteral("### ") + label);
        line(QString());
        // Images are only counted in the export; their data is left out.
        if (!message->images.isEmpty()) {
            line(QStringLiteral("*[包含 %1 张图片]*").arg(message->images.size()));
            line(QString());
        }
        line(message->content);
        line(QString());
    }
    return out;
}
