#include "test_main.h"

#include "test_helpers.h"
#include "services/conversation_index.h"
#include "services/conversation_service.h"
#include "utils/app_directories.h"
#include "utils/json_utils.h"
#include "utils/time_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using testsupport::awaitFuture;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

QString dataDir() { return AppDirectories::getAppSupportDirectory(); }
QString modeDir(ConversationMode mode) { return dataDir() + QStringLiteral("/conversations/") + enumName(mode); }
QString indexFile(ConversationMode mode)
{
    return dataDir() + QStringLiteral("/conversations/") + enumName(mode) + QStringLiteral("-summaries.json");
}
QString fileOf(const QString &id, ConversationMode mode = ConversationMode::ask)
{
    return modeDir(mode) + QLatin1Char('/') + id + QStringLiteral(".json");
}

ConversationService &service() { return ConversationService::instance(); }

// A conversation of `pairs` exchanges, saved through the service.
Conversation made(const QString &id, const QString &title, const QDateTime &updated, int pairs = 1,
                  ConversationMode mode = ConversationMode::ask)
{
    Conversation c(mode, QStringLiteral("model-") + id, QStringLiteral("/work/") + id);
    c.id = id;
    c.title = title;
    c.createdAt = updated.addSecs(-60);
    c.updatedAt = updated;
    for (int i = 0; i < pairs; ++i) {
        c.messages.append(makeMessage(MessageRole::user, title + QStringLiteral(" question")));
        c.messages.append(makeMessage(MessageRole::assistant, title + QStringLiteral(" answer")));
    }
    return c;
}

Conversation saved(const QString &id, const QString &title, const QDateTime &updated, int pairs = 1,
                   ConversationMode mode = ConversationMode::ask)
{
    Conversation c = made(id, title, updated, pairs, mode);
    awaitFuture(service().saveConversation(c));
    return c;
}

// Every field the list shows, one line per conversation, in list order.
QStringList describe(const QList<ConversationPtr> &list)
{
    QStringList out;
    for (const ConversationPtr &c : list)
        out << QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8")
                   .arg(c->id, c->title, QString::number(c->messageCount()), formatUtcTime(c->createdAt),
                        formatUtcTime(c->updatedAt), c->modelId.value_or(QStringLiteral("-")),
                        c->workspacePath.value_or(QStringLiteral("-")), enumName(c->mode));
    return out;
}

// What the files alone say: the folder read with no index at all.
QStringList fromFilesAlone(ConversationMode mode = ConversationMode::ask)
{
    QTemporaryDir elsewhere;
    const auto scan = ConversationIndex::scan(modeDir(mode), elsewhere.filePath(QStringLiteral("none.json")), mode);
    QList<ConversationPtr> list;
    for (const auto &s : scan.summaries)
        list << s.second;
    return describe(list);
}

QStringList listed(ConversationMode mode = ConversationMode::ask)
{
    return describe(awaitFuture(service().loadConversationList(mode)));
}

void setModified(const QString &path, const QDateTime &time)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(time, QFileDevice::FileModificationTime));
}

// Ages every conversation file by an hour, so that the next index vouches for them.
void ageFiles(ConversationMode mode = ConversationMode::ask)
{
    const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
    for (const QFileInfo &f : QDir(modeDir(mode)).entryInfoList({QStringLiteral("*.json")}, QDir::Files))
        setModified(f.filePath(), hourAgo);
}

Json readIndex(ConversationMode mode = ConversationMode::ask) { return json::parse(readFile(indexFile(mode))); }

// The index's entry for a file name, or null.
Json indexEntry(const QString &file, ConversationMode mode = ConversationMode::ask)
{
    const Json index = readIndex(mode);
    for (const Json &e : index["files"])
        if (e["file"] == json::utf8(file))
            return e;
    return nullptr;
}

// Rewrites a conversation file's title in place, keeping its size and change time.
void retitleKeepingSizeAndTime(const QString &path, const QByteArray &from, const QByteArray &to)
{
    QCOMPARE(from.size(), to.size());
    const QDateTime modified = QFileInfo(path).lastModified();
    QByteArray bytes = readFile(path);
    QVERIFY(bytes.contains(from));
    bytes.replace(from, to);
    writeFile(path, bytes);
    setModified(path, modified);
    QCOMPARE(QFileInfo(path).size(), qint64(bytes.size()));
}

} // namespace

class TestConversationIndex : public QObject {
    Q_OBJECT

    QDateTime _base = QDateTime(QDate(2025, 3, 1), QTime(9, 0));

    // Five conversations, an hour old on disk, listed once so the index vouches for them all.
    void writeFive()
    {
        for (int i = 0; i < 5; ++i)
            saved(QString::number(100 + i), QStringLiteral("对话 %1").arg(i), _base.addDays(i), i + 1);
        ageFiles();
        QCOMPARE(listed().size(), 5);
    }

private slots:
    void init()
    {
        QDir(dataDir() + QStringLiteral("/conversations")).removeRecursively();
        // The service keeps what it read of the index; a fresh list starts from the folder.
        awaitFuture(service().loadConversationList(ConversationMode::ask));
        awaitFuture(service().loadConversationList(ConversationMode::agent));
    }

    void indexFollowsSavesAndDeletes()
    {
        writeFive();
        QCOMPARE(readIndex()["files"].size(), 5u);
        // A save writes the index at once, with the file's own size and time and its summary.
        Conversation c = saved(QStringLiteral("200"), QStringLiteral("新的"), _base.addDays(9), 2);
        const Json entry = indexEntry(QStringLiteral("200.json"));
        QVERIFY(entry.is_object());
        const QFileInfo info(fileOf(QStringLiteral("200")));
        QCOMPARE(entry["size"].get<qint64>(), info.size());
        QCOMPARE(entry["modified"].get<qint64>(), info.lastModified().toMSecsSinceEpoch());
        QVERIFY(entry["summary"]["title"] == "新的");
        QVERIFY(entry["summary"]["message_count"] == 4);
        QVERIFY(!entry["summary"].contains("messages"));
        QCOMPARE(testsupport::modeBits(indexFile(ConversationMode::ask)), testsupport::kOwnerFile);

        awaitFuture(service().deleteConversation(QStringLiteral("101"), ConversationMode::ask));
        QVERIFY(indexEntry(QStringLiteral("101.json")).is_null());
        QCOMPARE(readIndex()["files"].size(), 5u);
        QCOMPARE(listed(), fromFilesAlone());
        // The conversation file is written as before: the index adds nothing to it.
        QCOMPARE(json::parse(readFile(fileOf(QStringLiteral("200")))), c.toJson());
    }

    // What the files say always wins over the index, whatever happened behind its back.
    void staleIndexNeverHidesTheFiles_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("file changed") << "changed";
        QTest::newRow("file changed to the same size, time set back") << "sameSizeTimeBack";
        QTest::newRow("file added") << "added";
        QTest::newRow("file removed") << "removed";
        QTest::newRow("file made unreadable") << "broken";
        QTest::newRow("unreadable file mended") << "mended";
        QTest::newRow("torn index") << "torn";
        QTest::newRow("index emptied") << "empty";
        QTest::newRow("index of the other mode") << "otherMode";
        QTest::newRow("index removed") << "missing";
        QTest::newRow("index newer than its files") << "olderFiles";
        QTest::newRow("index is a folder") << "folder";
    }
    void staleIndexNeverHidesTheFiles()
    {
        QFETCH(QString, change);
        writeFive();
        if (change == QLatin1String("mended")) {
            writeFile(fileOf(QStringLiteral("300")), "{\"id\":\"300\",");
            ageFiles();
            QCOMPARE(listed().size(), 5);
        }
        const QString index = indexFile(ConversationMode::ask);
        const QString f102 = fileOf(QStringLiteral("102"));
        if (change == QLatin1String("changed")) {
            saved(QStringLiteral("102"), QStringLiteral("改过的标题"), _base.addDays(30), 3);
            // Written behind the service's back: the index still has the old entry.
            QByteArray bytes = readFile(f102);
            writeFile(f102, bytes.replace("改过的标题", "又改了一次的标题"));
        } else if (change == QLatin1String("sameSizeTimeBack")) {
            // Same size and, by hand, the same time as the entry: only the index's own time
            // shows it cannot tell. Written within the uncertain window of a fresh index.
            saved(QStringLiteral("400"), QStringLiteral("AAAA"), _base.addDays(40));
            retitleKeepingSizeAndTime(fileOf(QStringLiteral("400")), "\"AAAA\"", "\"BBBB\"");
        } else if (change == QLatin1String("added")) {
            writeFile(fileOf(QStringLiteral("555")),
                      "{\"id\":\"555\",\"title\":\"from outside\",\"created_at\":\"2025-05-01T08:00:00.000\","
                      "\"updated_at\":\"2025-05-01T08:00:00.000\",\"message_count\":7}");
        } else if (change == QLatin1String("removed")) {
            QVERIFY(QFile::remove(f102));
        } else if (change == QLatin1String("broken")) {
            const QDateTime modified = QFileInfo(f102).lastModified();
            writeFile(f102, readFile(f102).chopped(40));
            setModified(f102, modified);
        } else if (change == QLatin1String("mended")) {
            writeFile(fileOf(QStringLiteral("300")),
                      "{\"id\":\"300\",\"title\":\"mended\",\"created_at\":\"2025-05-01T08:00:00.000\","
                      "\"updated_at\":\"2025-05-01T08:00:00.000\"}");
        } else if (change == QLatin1String("torn")) {
            writeFile(index, readFile(index).left(readFile(index).size() / 2));
        } else if (change == QLatin1String("empty")) {
            writeFile(index, QByteArray());
        } else if (change == QLatin1String("otherMode")) {
            QByteArray bytes = readFile(index);
            writeFile(index, bytes.replace("\"mode\":\"ask\"", "\"mode\":\"agent\""));
        } else if (change == QLatin1String("missing")) {
            QVERIFY(QFile::remove(index));
        } else if (change == QLatin1String("olderFiles")) {
            // Files put back from a backup: older content under an older time, the index newer.
            const QByteArray older = readFile(f102).replace("对话 2", "备份 2");
            writeFile(f102, older);
            setModified(f102, QDateTime::currentDateTime().addDays(-30));
            setModified(index, QDateTime::currentDateTime());
        } else if (change == QLatin1String("folder")) {
            QVERIFY(QFile::remove(index));
            QVERIFY(QDir().mkpath(index + QStringLiteral("/x")));
        }

        const QStringList truth = fromFilesAlone();
        QCOMPARE(listed(), truth);
        // Listed twice: the index written by the first listing agrees too.
        QCOMPARE(listed(), truth);
    }

    // An index entry whose file kept its size and time is taken without reading the file:
    // start-up reads the index, not the conversations.
    void unchangedFilesAreNotRead()
    {
        writeFive();
        retitleKeepingSizeAndTime(fileOf(QStringLiteral("103")), "\"对话 3\"", "\"会话 3\"");
        const QStringList shown = listed();
        QVERIFY(shown.join('\n').contains(QStringLiteral("|对话 3|")));
        QVERIFY(fromFilesAlone().join('\n').contains(QStringLiteral("|会话 3|")));
    }

    // Saves and deletions while the worker reads the folder: the service's own writes win.
    void writesDuringTheReadWin()
    {
        writeFive();
        QVERIFY(QFile::remove(indexFile(ConversationMode::ask))); // the worker reads every file
        const Future<QList<ConversationPtr>> reading = service().loadConversationList(ConversationMode::ask);
        QVERIFY(!reading.isSettled());
        // Asked before the event loop runs again, so all three come while the worker reads.
        Conversation rewritten = made(QStringLiteral("101"), QStringLiteral("写于读取之时"), _base.addDays(50), 4);
        Conversation added = made(QStringLiteral("600"), QStringLiteral("新会话"), _base.addDays(51));
        const QList<Future<Unit>> writes = {service().saveConversation(rewritten), service().saveConversation(added),
                                            service().deleteConversation(QStringLiteral("103"), ConversationMode::ask)};
        awaitFuture(whenAll(writes));
        const QStringList shown = describe(awaitFuture(reading));
        QCOMPARE(shown, fromFilesAlone());
        QCOMPARE(shown.size(), 5);
        QVERIFY(shown.first().startsWith(QStringLiteral("600|新会话|2|")));
        QVERIFY(shown.at(1).startsWith(QStringLiteral("101|写于读取之时|8|")));
        QCOMPARE(listed(), shown);
        QVERIFY(indexEntry(QStringLiteral("103.json")).is_null());
        QVERIFY(indexEntry(QStringLiteral("101.json"))["summary"]["title"] == "写于读取之时");
    }

    void modesKeepTheirOwnIndex()
    {
        saved(QStringLiteral("1"), QStringLiteral("ask one"), _base);
        saved(QStringLiteral("2"), QStringLiteral("agent one"), _base, 1, ConversationMode::agent);
        QCOMPARE(listed(ConversationMode::ask).size(), 1);
        QCOMPARE(listed(ConversationMode::agent).size(), 1);
        QVERIFY(readIndex(ConversationMode::agent)["mode"] == "agent");
        QCOMPARE(listed(ConversationMode::agent), fromFilesAlone(ConversationMode::agent));
        QVERIFY(listed(ConversationMode::agent).first().endsWith(QStringLiteral("|agent")));
    }
};

SOLVANE_TEST_MAIN(TestConversationIndex)
#include "tst_conversation_index.moc"
