/*
 * Checks the conversation store on real files: conversations are saved, loaded, listed and deleted
 * through the single ConversationService instance, and the folders are then inspected directly.
 * Some tests plant files by hand to see how the service reads what it did not write. Service calls
 * return futures, so a test waits for one to settle before it looks at the disk. The conversations
 * folder is emptied before each test, but the service instance lives on through all of them. The
 * same program also acts as the child process that is killed in the middle of a save.
 */
#include "test_main.h"

#include "child_writer.h"
#include "test_helpers.h"
#include "services/conversation_service.h"
#include "utils/app_directories.h"
#include "utils/json_utils.h"
#include "utils/time_text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using testsupport::awaitError;
using testsupport::awaitFuture;
using testsupport::kOwnerFile;
using testsupport::kOwnerFolder;
using testsupport::modeBits;
using testsupport::readFile;
using testsupport::writeFile;

namespace {

// Large enough that a save takes noticeable time, which the crash test needs to catch one under
// way and the ordering test needs to queue work behind one.
const int kBigMessageCount = 2000;

QString dataDir() { return AppDirectories::getAppSupportDirectory(); }
QString modeDir(ConversationMode mode) { return dataDir() + QStringLiteral("/conversations/") + enumName(mode); }
QString imagesDir(ConversationMode mode) { return modeDir(mode) + QStringLiteral("/images"); }

// The smallest record that still loads and lists. `extra` goes in just before the closing brace,
// so it must begin with a comma, as in ",\"message_count\":6". It is added as raw bytes after the
// placeholders are filled, so a percent sign in it is left alone.
QByteArray storedConversation(const QString &id, const QString &updatedAt, const QByteArray &extra = {})
{
    return QStringLiteral("{\"id\":\"%1\",\"title\":\"t %1\",\"mode\":\"ask\",\"created_at\":\"2025-01-01T08:00:00.000\","
                          "\"updated_at\":\"%2\"")
               .arg(id, updatedAt)
               .toUtf8() +
           extra + "}";
}

// Bytes without a stored name: the state of a new picture, which makes the next save write a file
// and fill in `file`.
ImageAttachment picture(const QByteArray &bytes, const QString &mime = QStringLiteral("image/png"))
{
    ImageAttachment a;
    a.bytes = bytes;
    a.mimeType = mime;
    return a;
}

// A saved one-message conversation whose message holds one picture.
Conversation savedWithPicture(ConversationMode mode, const QByteArray &bytes)
{
    Conversation c(mode);
    // The message is held by pointer, so the name the save gives the picture is also visible in
    // the conversation returned, and callers may dereference `file`.
    auto m = makeMessage(MessageRole::user, QStringLiteral("look"));
    m->images = {picture(bytes)};
    c.messages.append(m);
    awaitFuture(ConversationService::instance().saveConversation(c));
    return c;
}

Conversation bigConversation(const QString &id, const QString &title)
{
    Conversation c(ConversationMode::ask);
    c.id = id;
    c.title = title;
    // One repeat is 13 characters or 17 bytes of UTF-8, so 150 make 2550 bytes, and 2000 messages
    // come to more than 5 MB.
    const QString text = QString(QStringLiteral("段落 paragraph ")).repeated(150);
    // Even positions are the user's and odd ones the assistant's; the number at the end makes each
    // text different.
    for (int i = 0; i < kBigMessageCount; ++i)
        c.messages.append(makeMessage(i % 2 ? MessageRole::assistant : MessageRole::user, text + QString::number(i)));
    return c;
}

} // namespace

// Qt Test calls initTestCase once, then init before each test and before each row of a table, so
// no row sees files left by another. A slot ending in _data fills the table for the slot of the
// same name without that ending.
class TestConversationService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void savesPicturesOnceUnderTheirNames();
    void pictureExtensionByMimeType_data();
    void pictureExtensionByMimeType();
    void savedFilesAreOwnerOnly();
    void loadsMessagesAndPictureBytes();
    void missingPictureKeepsItsName();
    void specialFilesInTheStoreAreNotWaitedOn_data();
    void specialFilesInTheStoreAreNotWaitedOn();
    void unreadableFilesAreNoneAndLeftOut_data();
    void unreadableFilesAreNoneAndLeftOut();
    void listHoldsSummariesNewestFirst();
    void listSkipsOtherFilesAndFolders();
    void deleteRemovesOnlyItsOwnFiles();
    void namesFromFilesNeverLeaveTheModeFolder();
    void killedWriterLeavesTheOldFileIntact();
    void unchangedConversationIsNotWrittenAgain_data();
    void unchangedConversationIsNotWrittenAgain();
    void workOnOneFileKeepsItsOrder();
};

// Runs before the first init, so a process started as the child writer begins saving without first
// emptying the folder that holds the parent's file.
void TestConversationService::initTestCase()
{
    // The child half of the crash test saves one large conversation again and again.
    testsupport::runIfChildWriter([](int round) {
        // The id is the one the parent saved, so both write the same file. The round in the title
        // makes every save differ from the last; an unchanged conversation would not be written,
        // leaving nothing to interrupt.
        Conversation c = bigConversation(QStringLiteral("crash"), QStringLiteral("v") + QString::number(round));
        awaitFuture(ConversationService::instance().saveConversation(c));
    });
}

// Only the disk is cleared. What the service remembers from earlier tests stays, so it has to cope
// with folders that vanished and create them again on the next save.
void TestConversationService::init() { QDir(dataDir() + QStringLiteral("/conversations")).removeRecursively(); }

// A picture's file name is the conversation id, the message's position and the picture's position,
// both counted from 0. The second picture of the second message in 1712 is therefore 1712_1_1.png.
void TestConversationService::savesPicturesOnceUnderTheirNames()
{
    Conversation c(ConversationMode::ask);
    c.id = QStringLiteral("1712");
    c.messages.append(makeMessage(MessageRole::user, QStringLiteral("first")));
    auto second = makeMessage(MessageRole::user, QStringLiteral("two pictures"));
    second->images = {picture("png-a"), picture("png-b")};
    second->images.append(ImageAttachment{}); // neither bytes nor name: stays "file": null
    c.messages.append(second);

    awaitFuture(ConversationService::instance().saveConversation(c));
    const QString images = imagesDir(ConversationMode::ask);
    QCOMPARE(readFile(images + QStringLiteral("/1712_1_0.png")), QByteArray("png-a"));
    QCOMPARE(readFile(images + QStringLiteral("/1712_1_1.png")), QByteArray("png-b"));
    // The save also writes the names back into the caller's own message, which is how a later save
    // knows the pictures are stored.
    QCOMPARE(second->images[0].file, QStringLiteral("1712_1_0.png"));
    QCOMPARE(second->images[1].file, QStringLiteral("1712_1_1.png"));
    QVERIFY(!second->images[2].file);

    const Json stored = json::parse(readFile(modeDir(ConversationMode::ask) + QStringLiteral("/1712.json")));
    // The record holds only the names, in the same order as the pictures; the bytes are in the
    // images folder.
    const Json &files = stored["messages"][1]["images"];
    QCOMPARE(QString::fromStdString(files[0]["file"].get<std::string>()), QStringLiteral("1712_1_0.png"));
    QCOMPARE(QString::fromStdString(files[1]["file"].get<std::string>()), QStringLiteral("1712_1_1.png"));
    QVERIFY(files[2]["file"].is_null());
    // The count is stored next to the messages, so the list can show it without reading them.
    QCOMPARE(stored["message_count"].get<int>(), 2);

    // A picture that already has a stored name is never written again, even when its file is gone.
    QVERIFY(QFile::remove(images + QStringLiteral("/1712_1_0.png")));
    awaitFuture(ConversationService::instance().saveConversation(c));
    QVERIFY(!QFile::exists(images + QStringLiteral("/1712_1_0.png")));
}

void TestConversationService::pictureExtensionByMimeType_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("name");
    QTest::newRow("jpeg") << "image/jpeg"
                          << "5_0_0.jpg";
    QTest::newRow("png") << "image/png"
                         << "5_0_0.png";
    QTest::newRow("gif") << "image/gif"
                         << "5_0_0.gif";
    QTest::newRow("webp") << "image/webp"
                          << "5_0_0.webp";
    // A type with no extension of its own here is stored as .png.
    QTest::newRow("heic") << "image/heic"
                          << "5_0_0.png";
}

// Saves in agent mode, so it also shows that pictures go to the images folder of the
// conversation's own mode. One picture in the first message of conversation 5 gives 5_0_0 plus the
// extension.
void TestConversationService::pictureExtensionByMimeType()
{
    QFETCH(QString, mime);
    QFETCH(QString, name);
    Conversation c(ConversationMode::agent);
    c.id = QStringLiteral("5");
    // The text is empty, so the message consists of its picture alone.
    auto m = makeMessage(MessageRole::user, QString());
    m->images = {picture("bytes", mime)};
    c.messages.append(m);
    awaitFuture(ConversationService::instance().saveConversation(c));
    QCOMPARE(m->images[0].file, name);
    QVERIFY(QFile::exists(imagesDir(ConversationMode::agent) + QLatin1Char('/') + name));
}

void TestConversationService::savedFilesAreOwnerOnly()
{
    const Conversation c = savedWithPicture(ConversationMode::ask, "x");
    QCOMPARE(modeBits(modeDir(ConversationMode::ask) + QLatin1Char('/') + c.id + ".json"), kOwnerFile);
    QCOMPARE(modeBits(imagesDir(ConversationMode::ask) + QLatin1Char('/') + *c.messages[0]->images[0].file), kOwnerFile);
    // Every level from the data folder down to the images is checked, since an open parent would
    // expose the names below it.
    for (const QString &folder : {dataDir(), dataDir() + QStringLiteral("/conversations"), modeDir(ConversationMode::ask),
                                  imagesDir(ConversationMode::ask)})
        QCOMPARE(modeBits(folder), kOwnerFolder);
}

void TestConversationService::loadsMessagesAndPictureBytes()
{
    Conversation c(ConversationMode::agent, QStringLiteral("model-1"), QStringLiteral("/work/space"));
    c.title = QStringLiteral("标题");
    auto m = makeMessage(MessageRole::user, QStringLiteral("look"));
    // The first byte, 0x89, is not valid UTF-8 by itself, so bytes that passed through text on the
    // way would come back changed.
    m->images = {picture("\x89PNG-bytes", QStringLiteral("image/png"))};
    c.messages.append(m);
    c.messages.append(makeMessage(MessageRole::assistant, QStringLiteral("seen")));
    awaitFuture(ConversationService::instance().saveConversation(c));

    const ConversationPtr back =
        awaitFuture(ConversationService::instance().loadConversation(c.id, ConversationMode::agent));
    QVERIFY(back);
    QCOMPARE(back->title, c.title);
    QCOMPARE(back->mode, ConversationMode::agent);
    QCOMPARE(back->modelId, c.modelId);
    QCOMPARE(back->workspacePath, c.workspacePath);
    QCOMPARE(back->messages.size(), 2);
    QCOMPARE(back->messages[0]->images[0].bytes, QByteArray("\x89PNG-bytes"));
    QCOMPARE(back->messages[0]->images[0].file, m->images[0].file);
    QCOMPARE(back->messages[1]->content, QStringLiteral("seen"));

    // An id with no file gives a null pointer, not a failed future.
    QVERIFY(
        !awaitFuture(ConversationService::instance().loadConversation(QStringLiteral("404"), ConversationMode::agent)));
}

void TestConversationService::missingPictureKeepsItsName()
{
    const Conversation c = savedWithPicture(ConversationMode::ask, "gone");
    const QString name = *c.messages[0]->images[0].file;
    QVERIFY(QFile::remove(imagesDir(ConversationMode::ask) + QLatin1Char('/') + name));

    const ConversationPtr back =
        awaitFuture(ConversationService::instance().loadConversation(c.id, ConversationMode::ask));
    QVERIFY(back);
    // The bytes are unset, not empty, which tells a lost picture from one with no content. The
    // name survives, so the record still points to its file.
    QVERIFY(!back->messages[0]->images[0].bytes);
    QCOMPARE(back->messages[0]->images[0].file, name);
}

void TestConversationService::specialFilesInTheStoreAreNotWaitedOn_data()
{
    QTest::addColumn<bool>("picture"); // the picture's file, else the conversation's
    QTest::addColumn<QString>("kind"); // "fifo" or a device to link to
    QTest::newRow("conversation as a pipe") << false << "fifo";
    QTest::newRow("conversation as a link to an endless device") << false << "/dev/zero";
    QTest::newRow("picture as a pipe") << true << "fifo";
    QTest::newRow("picture as a link to an endless device") << true << "/dev/zero";
}

// A file of the store swapped for a pipe or a device never blocks or floods the read: such a
// conversation is none, such a picture is as one that is gone.
void TestConversationService::specialFilesInTheStoreAreNotWaitedOn()
{
    QFETCH(bool, picture);
    QFETCH(QString, kind);
    const Conversation c = savedWithPicture(ConversationMode::ask, "special");
    // The picture's path comes from the name the save filled in; the conversation's is its id plus
    // .json.
    const QString target = picture ? imagesDir(ConversationMode::ask) + QLatin1Char('/') + *c.messages[0]->images[0].file
                                   : modeDir(ConversationMode::ask) + QLatin1Char('/') + c.id + QStringLiteral(".json");
    // The real file has to go first: neither mkfifo nor QFile::link replaces a path that exists.
    QVERIFY(QFile::remove(target));
    // Opening a pipe for reading normally blocks until someone writes to it, and /dev/zero never
    // reaches an end, so a plain read of either would not come back.
    if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0600) == 0);
    else
        QVERIFY(QFile::link(kind, target));
    const ConversationPtr back =
        awaitFuture(ConversationService::instance().loadConversation(c.id, ConversationMode::ask), 10000);
    // A swapped record makes the whole conversation none, while a swapped picture costs only its
    // bytes.
    QCOMPARE(bool(back), picture);
    if (picture) {
        QVERIFY(!back->messages[0]->images[0].bytes);
        QCOMPARE(back->messages[0]->images[0].file, c.messages[0]->images[0].file);
    }
    // Taken away at once, so that nothing else reading the folder meets it.
    QFile::remove(target);
}

void TestConversationService::unreadableFilesAreNoneAndLeftOut_data()
{
    QTest::addColumn<QByteArray>("content");
    // Whether the list still shows the file. Opening it must give none in every row.
    QTest::addColumn<bool>("listed");
    QTest::newRow("array") << QByteArray("[]") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("not json") << QByteArray("hello") << false;
    // Cuts off the last five bytes, 000"}, which leaves the final string and the object unclosed.
    QTest::newRow("truncated") << storedConversation("9", "2025-01-01T08:00:00.000").chopped(5) << false;
    QTest::newRow("title is a number") << QByteArray("{\"id\":\"9\",\"title\":5,\"created_at\":\"2025-01-01T08:00:00\","
                                                     "\"updated_at\":\"2025-01-01T08:00:00\"}")
                                       << false;
    // Both times are required; the creation time alone is not enough.
    QTest::newRow("no updated_at") << QByteArray("{\"id\":\"9\",\"created_at\":\"2025-01-01T08:00:00\"}") << false;
    QTest::newRow("bad time") << QByteArray("{\"id\":\"9\",\"created_at\":\"yesterday\",\"updated_at\":\"2025-01-01\"}")
                              << false;
    // The bytes 0xff and 0xfe never occur in UTF-8, and one bad string rejects the whole record.
    QTest::newRow("bad utf-8") << QByteArray(
                                      "{\"id\":\"9\",\"title\":\"\xff\xfe\",\"created_at\":\"2025-01-01T08:00:00\","
                                      "\"updated_at\":\"2025-01-01T08:00:00\"}")
                               << false;
    // The file itself is called 9.json; the id inside it is what gets refused, because file paths
    // are later built from it.
    QTest::newRow("id with a separator") << storedConversation("../9", "2025-01-01T08:00:00.000") << false;
    // Has no separator, yet names the parent folder all the same, so a check for slashes alone
    // would let it through.
    QTest::newRow("id dot-dot") << storedConversation("..", "2025-01-01T08:00:00.000") << false;
    // The list reads only the summary keys, so a broken message shows up there but does not open.
    QTest::newRow("message without timestamp")
        << storedConversation("9", "2025-01-01T08:00:00.000", ",\"messages\":[{\"role\":\"user\"}]") << true;
    // The timestamp is given, so the role is the only thing wrong with this message.
    QTest::newRow("unknown role") << storedConversation(
                                         "9", "2025-01-01T08:00:00.000",
                                         ",\"messages\":[{\"role\":\"robot\",\"timestamp\":\"2025-01-01\"}]")
                                  << true;
    // The brackets are balanced, so this is well-formed JSON and only its depth keeps it from
    // opening. The list must get past such nesting as well, without exhausting the stack.
    QTest::newRow("tool arguments nested 100000 levels")
        << storedConversation(
               "9", "2025-01-01T08:00:00.000",
               ",\"messages\":[{\"role\":\"assistant\",\"timestamp\":\"2025-01-01\",\"tool_calls\":[{\"id\":"
               "\"c\",\"name\":\"n\",\"arguments\":{\"x\":" +
                   QByteArray(100000, '[') + QByteArray(100000, ']') + "}}]}]")
        << true;
}

void TestConversationService::unreadableFilesAreNoneAndLeftOut()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, listed);
    // The name is 9.json in every row, whatever id the content claims, because loading goes by
    // file name.
    writeFile(modeDir(ConversationMode::ask) + QStringLiteral("/9.json"), content);
    // A good neighbour shows that one bad file neither ends the listing nor empties it.
    writeFile(modeDir(ConversationMode::ask) + QStringLiteral("/good.json"),
              storedConversation("good", "2025-01-01T08:00:00.000"));

    QVERIFY(!awaitFuture(ConversationService::instance().loadConversation(QStringLiteral("9"), ConversationMode::ask)));
    const auto list = awaitFuture(ConversationService::instance().loadConversationList(ConversationMode::ask));
    // The good file always counts, and the planted one adds a second entry only where its row
    // expects it.
    QCOMPARE(list.size(), listed ? 2 : 1);
    QVERIFY(
        std::any_of(list.cbegin(), list.cend(), [](const ConversationPtr &c) { return c->id == QLatin1String("good"); }));
}

// The list is sorted by updated_at, latest first, and carries only the summary keys. Both files
// are planted by hand, so their keys can disagree with what the service would have written.
void TestConversationService::listHoldsSummariesNewestFirst()
{
    // Claims six messages but holds one, so the 6 expected below can only come from the stored
    // count.
    writeFile(modeDir(ConversationMode::agent) + QStringLiteral("/1.json"),
              storedConversation("1", "2025-01-02T10:00:00.000",
                                 ",\"message_count\":6,\"model_id\":\"m\","
                                 "\"messages\":[{\"timestamp\":\"2025-01-02T10:00:00\"}]"));
    // Says "ask" although it lies in the agent folder, and leaves out the message count.
    writeFile(modeDir(ConversationMode::agent) + QStringLiteral("/2.json"),
              storedConversation("2", "2025-03-04T10:00:00.000", ",\"mode\":\"ask\",\"workspace_path\":\"/w\""));

    const auto list = awaitFuture(ConversationService::instance().loadConversationList(ConversationMode::agent));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0]->id, QStringLiteral("2")); // March before January
    QCOMPARE(list[1]->id, QStringLiteral("1"));
    QCOMPARE(list[0]->mode, ConversationMode::agent); // the folder's mode, not the file's
    QCOMPARE(list[0]->messageCount(), 0);             // no "message_count"
    QCOMPARE(list[0]->workspacePath, QStringLiteral("/w"));
    QCOMPARE(list[1]->messageCount(), 6);
    // The record does hold a message; the list leaves it out, and loadConversation is the way to
    // get it.
    QVERIFY(list[1]->messages.isEmpty());
    QCOMPARE(list[1]->modelId, QStringLiteral("m"));
    QCOMPARE(list[1]->title, QStringLiteral("t 1"));
    QCOMPARE(list[1]->updatedAt, *parseTime(QStringLiteral("2025-01-02T10:00:00.000")));
}

void TestConversationService::listSkipsOtherFilesAndFolders()
{
    const Conversation c = savedWithPicture(ConversationMode::ask, "x");
    // Valid JSON under another suffix, so it is the name that keeps it out.
    writeFile(modeDir(ConversationMode::ask) + QStringLiteral("/notes.txt"), "{}");
    // The suffix alone is not enough either: a folder with a matching name must be passed over.
    // The images folder made by the save above lies here too.
    QDir().mkpath(modeDir(ConversationMode::ask) + QStringLiteral("/folder.json"));

    const auto list = awaitFuture(ConversationService::instance().loadConversationList(ConversationMode::ask));
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0]->id, c.id);
    QCOMPARE(list[0]->messageCount(), 1);
}

// The id 17 is also the start of 170, so a picture belongs to 17 only if an underscore follows the
// id. Matching on the bare id would take 170_0_0.png as well.
void TestConversationService::deleteRemovesOnlyItsOwnFiles()
{
    const QString dir = modeDir(ConversationMode::ask);
    const QString images = imagesDir(ConversationMode::ask);
    // The record names no pictures, so the deletion has to find them by file name.
    writeFile(dir + QStringLiteral("/17.json"), storedConversation("17", "2025-01-01T08:00:00.000"));
    writeFile(dir + QStringLiteral("/170.json"), storedConversation("170", "2025-01-01T08:00:00.000"));
    writeFile(images + QStringLiteral("/17_0_0.png"), "a");
    writeFile(images + QStringLiteral("/17_2_1.jpg"), "b");
    writeFile(images + QStringLiteral("/170_0_0.png"), "c");
    // Begins with 17_ like a picture of this conversation, but is a folder and must stay.
    QDir().mkpath(images + QStringLiteral("/17_folder"));

    awaitFuture(ConversationService::instance().deleteConversation(QStringLiteral("17"), ConversationMode::ask));
    QVERIFY(!QFile::exists(dir + QStringLiteral("/17.json")));
    QVERIFY(!QFile::exists(images + QStringLiteral("/17_0_0.png")));
    QVERIFY(!QFile::exists(images + QStringLiteral("/17_2_1.jpg")));
    QVERIFY(QFile::exists(images + QStringLiteral("/170_0_0.png")));
    QVERIFY(QFile::exists(dir + QStringLiteral("/170.json")));
    QVERIFY(QFileInfo(images + QStringLiteral("/17_folder")).isDir());

    // Deleting what is not there is no error.
    awaitFuture(ConversationService::instance().deleteConversation(QStringLiteral("17"), ConversationMode::ask));
}

void TestConversationService::namesFromFilesNeverLeaveTheModeFolder()
{
    // This is where "../victim" leads from the ask folder, so the file would be found if the id
    // were simply pasted into a path.
    const QString outside = dataDir() + QStringLiteral("/conversations/victim.json");
    const QString secret = dataDir() + QStringLiteral("/secret.png");
    writeFile(outside, storedConversation("victim", "2025-01-01T08:00:00.000"));
    writeFile(secret, "do not read");

    auto &service = ConversationService::instance();
    // Loading answers a bad id as it does an unknown one, with none. Deleting and saving report an
    // error instead, so the caller learns that nothing was done.
    QVERIFY(!awaitFuture(service.loadConversation(QStringLiteral("../victim"), ConversationMode::ask)));
    QVERIFY(!awaitError(service.deleteConversation(QStringLiteral("../victim"), ConversationMode::ask)).isEmpty());
    // An empty id is refused too; it names no conversation.
    QVERIFY(!awaitError(service.deleteConversation(QString(), ConversationMode::ask)).isEmpty());
    QVERIFY(QFile::exists(outside));

    Conversation escaping(ConversationMode::ask);
    escaping.id = QStringLiteral("../escaped");
    escaping.messages.append(makeMessage(MessageRole::user, QStringLiteral("x")));
    QVERIFY(!awaitError(service.saveConversation(escaping)).isEmpty());
    // The path that "../escaped" would give from the ask folder.
    QVERIFY(!QFile::exists(dataDir() + QStringLiteral("/conversations/escaped.json")));

    // A stored picture name that climbs out makes the whole record unreadable; nothing is read.
    writeFile(modeDir(ConversationMode::ask) + QStringLiteral("/3.json"),
              storedConversation("3", "2025-01-01T08:00:00.000",
                                 ",\"messages\":[{\"timestamp\":\"2025-01-01T08:00:00\","
                                 "\"images\":[{\"file\":\"../../../secret.png\"}]}]"));
    // From conversations/ask/images the three steps up lead to ask, conversations and the data
    // folder, which is exactly where secret.png lies.
    QVERIFY(!awaitFuture(service.loadConversation(QStringLiteral("3"), ConversationMode::ask)));
    QCOMPARE(readFile(secret), QByteArray("do not read"));
}

void TestConversationService::killedWriterLeavesTheOldFileIntact()
{
    const QString folder = modeDir(ConversationMode::ask);
    Conversation old = bigConversation(QStringLiteral("crash"), QStringLiteral("old"));
    // Puts a complete file in place first, so that even a kill during the child's very first save
    // leaves something whole to read.
    awaitFuture(ConversationService::instance().saveConversation(old));

    // Several rounds, because each kill may land at a different point of the save.
    for (int round = 0; round < 3; ++round) {
        // Killed while it holds a file of the mode folder open, i.e. in the middle of a save.
        const QString failure = testsupport::killChildWriterMidSave(folder);
        // An empty text means the child was caught and killed as intended; otherwise it says what
        // went wrong.
        QVERIFY2(failure.isEmpty(), qPrintable(failure));

        const ConversationPtr back =
            awaitFuture(ConversationService::instance().loadConversation(QStringLiteral("crash"), ConversationMode::ask));
        QVERIFY2(back, "the conversation file was left unreadable");
        // The full count shows that the file is whole, not merely that its beginning could be
        // read.
        QCOMPARE(back->messages.size(), kBigMessageCount);
        // Either title is right: the child may have finished some saves before the kill, and each
        // of those replaces the old file with a title of v plus its round.
        QVERIFY(back->title == QLatin1String("old") || back->title.startsWith(QLatin1Char('v')));
        const auto list = awaitFuture(ConversationService::instance().loadConversationList(ConversationMode::ask));
        // Whatever the interrupted save left behind must not be listed as a second conversation.
        QCOMPARE(list.size(), 1);
    }
}

// Two questions are crossed: whether the service knows the content from its own write or also from
// a later read, and whether it changed since.
void TestConversationService::unchangedConversationIsNotWrittenAgain_data()
{
    QTest::addColumn<bool>("readFirst");
    QTest::addColumn<bool>("change");
    QTest::newRow("saved twice") << false << false;
    QTest::newRow("read back, then saved") << true << false;
    QTest::newRow("changed, then saved") << false << true;
    QTest::newRow("read back, changed, then saved") << true << true;
}

// Leaving a conversation saves it; one that did not change since it was read or written keeps its
// file untouched.
void TestConversationService::unchangedConversationIsNotWrittenAgain()
{
    QFETCH(bool, readFirst);
    QFETCH(bool, change);
    ConversationService &service = ConversationService::instance();
    Conversation saved = bigConversation(QStringLiteral("5150"), QStringLiteral("visited"));
    awaitFuture(service.saveConversation(saved));
    const QString file = modeDir(ConversationMode::ask) + QStringLiteral("/5150.json");
    // Marked with an old time, which any write replaces.
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    {
        // The block closes the file before the service is asked to save to it again.
        QFile marked(file);
        QVERIFY(marked.open(QIODevice::ReadWrite));
        QVERIFY(marked.setFileTime(old, QFileDevice::FileModificationTime));
    }
    Conversation again = saved;
    if (readFirst) {
        // The conversation read back is a separate object with messages of its own, yet it must
        // count as unchanged, so the content decides and not the identity.
        const ConversationPtr back = awaitFuture(service.loadConversation(saved.id, ConversationMode::ask));
        QVERIFY(back);
        again = *back;
    }
    if (change) {
        // Puts a new message in the last place instead of editing the old one, which `saved` still
        // shares by pointer.
        again.messages.last() = makeMessage(MessageRole::assistant, QStringLiteral("a new last answer"));
    }
    awaitFuture(service.saveConversation(again));
    // Waits for all work in hand, so that a late write could not slip in after the time is
    // checked.
    awaitFuture(service.whenIdle());
    // Works both ways: a change must replace the old time, and no change must leave it.
    QCOMPARE(QFileInfo(file).lastModified() != old, change);
    const ConversationPtr back = awaitFuture(service.loadConversation(saved.id, ConversationMode::ask));
    QVERIFY(back);
    // A skipped save must leave the right content behind too, not just an old time.
    QCOMPARE(back->messages.last()->content, again.messages.last()->content);
}

// Reads, writes and deletions of one file run off the event loop but in the order they were
// asked; a write takes the conversation as it was when asked.
void TestConversationService::workOnOneFileKeepsItsOrder()
{
    ConversationService &service = ConversationService::instance();
    const QString file = modeDir(ConversationMode::ask) + QStringLiteral("/77.json");
    Conversation c = bigConversation(QStringLiteral("77"), QStringLiteral("first"));
    // Not awaited: the next save and the load are asked while this large write may still be going
    // on.
    const Future<Unit> first = service.saveConversation(c);
    // The first save was already asked, so this title belongs to the second one alone.
    c.title = QStringLiteral("second");
    const Future<Unit> second = service.saveConversation(c);
    // Changed after the save was asked: not part of it.
    c.title = QStringLiteral("third");
    // The messages are held by pointer, so copying the conversation's list would not be enough:
    // the save has to capture their content when it is asked, or this text would end up in the
    // file.
    c.messages.first()->content = QStringLiteral("changed later");
    // Waits for the load alone. That both saves have settled by then shows that the load took its
    // turn behind them.
    const ConversationPtr read = awaitFuture(service.loadConversation(c.id, ConversationMode::ask));
    QVERIFY(first.isSettled() && second.isSettled());
    QVERIFY(read);
    // The last save asked before the load is the one it sees; "third" was never saved by that
    // time.
    QCOMPARE(read->title, QStringLiteral("second"));
    QVERIFY(read->messages.first()->content != QStringLiteral("changed later"));

    // A deletion asked while a write is under way is not undone by it.
    const Future<Unit> written = service.saveConversation(c);
    const Future<Unit> deleted = service.deleteConversation(c.id, ConversationMode::ask);
    // Again only the later request is awaited, and the write before it must have settled first.
    awaitFuture(deleted);
    QVERIFY(written.isSettled());
    QVERIFY(!QFile::exists(file));
    awaitFuture(service.whenIdle());
    // Looked at once more when the service has nothing left to do, since a write finishing late
    // would bring the file back.
    QVERIFY(!QFile::exists(file));
    const auto list = awaitFuture(service.loadConversationList(ConversationMode::ask));
    // The list must agree with the folder and not show the deleted conversation from something
    // remembered.
    QVERIFY(list.isEmpty());
}

SOLVANE_TEST_MAIN(TestConversationService)
#include "tst_conversation_service.moc"
