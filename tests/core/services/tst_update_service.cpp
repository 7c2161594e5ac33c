/*
 * Drives UpdateService against a TLS server on the loopback address, from version comparison and
 * reply parsing through update checks to the download and hand-over of an installer. Before each
 * test row a fresh server and a fresh recording launcher are put in place. The row sets the
 * server's handler, calls the service, waits on the returned future, then looks at the result and
 * at what server and launcher recorded. Temporary files are steered into a private folder, and the
 * step after each row fails if an installer image is left there. A test whose download succeeds
 * must therefore delete the file itself.
 */
#include "services/update_service.h"

#include "await_future.h"
#include "loopback_tls_server.h"
#include "build_config.h"
#include "test_main.h"
#include "utils/config_crypto.h"
#include "utils/desktop_launcher.h"
#include "utils/json_utils.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using testsupport::awaitFuture;

namespace {

const QByteArray kTestKey = testsupport::kTestUpdateKey;

using Request = testsupport::TlsRequest;
using Reply = testsupport::TlsReply;
using testsupport::RecordingLauncher;

// A Qt message handler is a plain function pointer with no user data, so the collected lines and
// the handler to restore live at file scope. A test clears the list before it installs the
// handler, or lines of an earlier row would be counted.
QStringList _debugLines;
QtMessageHandler _previousHandler = nullptr;

void _recordDebug(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Only debug messages are collected, since the tests count them exactly; a warning from Qt's
    // network code would otherwise upset the count.
    if (type == QtDebugMsg)
        _debugLines << message;
    // Messages are passed on, so the test log still shows them while they are being recorded.
    if (_previousHandler)
        _previousHandler(type, context, message);
}

// The digest is lower-case hex. One download row turns it to upper case to show that the
// comparison ignores case.
QByteArray _sha(const QByteArray &bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

} // namespace

// Lets a whole Reply be a column of a data table, which addColumn and QFETCH need. It must stand
// outside any namespace and before its first use as a column type.
Q_DECLARE_METATYPE(Reply)

class TestUpdateService : public QObject {
    Q_OBJECT

    QTemporaryDir _certs;
    // Takes the place of the system's temporary folder for the whole run. It is apart from the
    // certificates' folder and is shared by all rows, so each row has to leave it without
    // installer images.
    QTemporaryDir _tmp;
    testsupport::TestCertificates _certificates;
    QSslCertificate _ca;
    std::unique_ptr<testsupport::LoopbackTlsServer> _server;
    // Borrowed: DesktopLauncher owns the object after init() hands it over. The pointer is set
    // anew for each row and must not be kept beyond it.
    RecordingLauncher *_launcher = nullptr;

    // Needs the server made by init(), whose address it reads. With trusted false the test
    // authority is not added, so the server's certificate cannot be verified; an empty key gives a
    // service that counts as not configured.
    std::unique_ptr<UpdateService> _service(bool trusted = true, QByteArray key = kTestKey)
    {
        UpdateService::Options o;
        o.serviceUrl = QUrl(_server->url());
        o.updateKey = key;
        // Short limits let stalled rows end well inside the waiting time given to awaitFuture. The
        // body limit of a check is left at its default here, so a test about it has to fill in its
        // own Options.
        o.connectTimeoutMs = 2000;
        o.headTimeoutMs = 2000;
        o.downloadInactivityMs = 2000;
        // Small on purpose: the 3000-byte image of the download rows fits, while bodies of 5000
        // and 9000 bytes go over it.
        o.maxDownloadBytes = 4096;
        auto service = std::make_unique<UpdateService>(o);
        if (trusted)
            service->setCaCertificates({_ca});
        return service;
    }
    QStringList _leftovers() const
    {
        // Matches by name prefix, so other temporary files in the folder do not count as
        // leftovers.
        return QDir(_tmp.path()).entryList({QStringLiteral("solvane_update*")}, QDir::Files);
    }

private slots:
    void initTestCase()
    {
        _certificates = testsupport::TestCertificates::make(_certs.path());
        QVERIFY(!_certificates.isNull());
        _ca = _certificates.ca;
        // Qt takes the temporary folder from TMPDIR on Unix, so this has to run before the service
        // makes its first file. The two QTemporaryDir members were created earlier, with the test
        // object, and stay where they are.
        qputenv("TMPDIR", _tmp.path().toLocal8Bit());
    }

    void init()
    {
        // Qt Test calls init() before each data row, not just once per test function. Request
        // lists, opened files and opened addresses therefore start empty, and the tests can
        // compare absolute counts.
        _server = std::make_unique<testsupport::LoopbackTlsServer>();
        QVERIFY(_server->listen(_certificates));
        auto launcher = std::make_unique<RecordingLauncher>();
        // The raw pointer is taken before the move, because the unique_ptr is empty afterwards.
        _launcher = launcher.get();
        DesktopLauncher::setInstance(std::move(launcher));
    }

    void cleanup()
    {
        _server.reset();
        // Objects waiting in deleteLater() are destroyed now, before the folder is listed, so that
        // a file one of them would remove on destruction is not reported as left behind.
        testsupport::flushDeferredDeletes();
        QCOMPARE(_leftovers(), QStringList());
    }

    void isNewer_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<bool>("newer");
        QTest::newRow("patch") << "1.2.3"
                               << "1.2.4" << true;
        QTest::newRow("equal") << "1.2.3"
                               << "1.2.3" << false;
        // A piece that is not there counts as 0, so 1.2 and 1.2.0 are equal and neither is newer.
        QTest::newRow("missing piece") << "1.2"
                                       << "1.2.0" << false;
        // Compared as text, "1.9.9" would sort after "1.10.0" and be offered as an update; as
        // numbers, 10 is greater than 9 and the answer is false.
        QTest::newRow("numbers not text") << "1.10.0"
                                          << "1.9.9" << false;
        QTest::newRow("fourth piece ignored") << "1.2.3"
                                              << "1.2.3.1" << false;
        // The remote "2" reads as 2.0.0, and the first piece already settles it.
        QTest::newRow("major only") << "1.2.3"
                                    << "2" << true;
        // The piece "3-beta" is no number and counts as 0, so the local version is taken as 1.2.0.
        // The release 1.2.3 is then newer, and a user of the beta is offered it.
        QTest::newRow("suffix counts 0") << "1.2.3-beta"
                                         << "1.2.3" << true;
        QTest::newRow("older") << "2.0.0"
                               << "1.9.9" << false;
    }
    void isNewer()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(bool, newer);
        QCOMPARE(UpdateService::isNewer(local, remote), newer);
    }

    void fromJson_data()
    {
        // Where usable is false the mode, force and address columns are just fillers: parsing
        // throws before they would be compared.
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("force");
        QTest::addColumn<QString>("downloadUrl");
        // Both platforms have an address here, and the macOS one must be picked. Mode 1 stands for
        // the browser.
        QTest::newRow("full")
            << QByteArray(
                   "{\"version\":\"2.0.0\",\"release_date\":\"2026-01-01\",\"release_notes\":\"n\",             \"update_mode\":1,\"force\":true,\"download\":{\"macos\":\"https://h/a.dmg\",\"windows\":\"x\"},\"browser_url\":\"https://h\"}")
            << true << int(UpdateMode::browser) << true << "https://h/a.dmg";
        QTest::newRow("mode 2") << QByteArray("{\"version\":\"2\",\"update_mode\":2}") << true << int(UpdateMode::inApp)
                                << false << "";
        // A null member is treated like an absent one: the mode falls back to inApp, force to
        // false and the address to empty.
        QTest::newRow("nulls") << QByteArray("{\"version\":\"2\",\"update_mode\":null,\"force\":null,\"download\":null}")
                               << true << int(UpdateMode::inApp) << false << "";
        // Members that are not read may have any type. A number under "windows" must not spoil a
        // reply whose used members are fine.
        QTest::newRow("unused members of any type")
            << QByteArray("{\"version\":\"2\",\"extra\":[1,{}],\"download\":{\"windows\":7,\"linux\":null}}") << true
            << int(UpdateMode::inApp) << false << "";
        // From here on a used member has the wrong type. The reply is refused as a whole instead
        // of falling back to a default, unlike the null case above.
        QTest::newRow("mode as text") << QByteArray("{\"version\":\"2\",\"update_mode\":\"1\"}") << false << 0 << false
                                      << "";
        QTest::newRow("mode as real") << QByteArray("{\"version\":\"2\",\"update_mode\":1.5}") << false << 0 << false
                                      << "";
        QTest::newRow("force as number") << QByteArray("{\"version\":\"2\",\"force\":1}") << false << 0 << false << "";
        QTest::newRow("download as text")
            << QByteArray("{\"version\":\"2\",\"download\":\"x\"}") << false << 0 << false << "";
        QTest::newRow("version as number") << QByteArray("{\"version\":2}") << false << 0 << false << "";
    }
    void fromJson()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, usable);
        try {
            const UpdateInfo info = UpdateInfo::fromJson(json::parse(reply));
            // Reached only if nothing was thrown, so an unusable reply that slips through fails
            // here. The catch below covers the opposite case, a good reply that is refused.
            QVERIFY(usable);
            QFETCH(int, mode);
            QFETCH(bool, force);
            QFETCH(QString, downloadUrl);
            QCOMPARE(int(info.updateMode), mode);
            QCOMPARE(info.force, force);
            QCOMPARE(info.downloadUrl, downloadUrl);
        } catch (const JsonReadError &) {
            QVERIFY(!usable);
        }
    }

    // The request byte for byte; the service's side decrypts the token with the shared key.
    void checkRequest_data()
    {
        QTest::addColumn<QString>("installId");
        QTest::addColumn<QString>("firstInstallAt");
        QTest::addColumn<QString>("sid");
        QTest::addColumn<QString>("installTime");
        // In these rows the sid is the install id without hyphens and no longer than eight
        // characters, and the install time is the first ten characters of the timestamp, which
        // leaves the date.
        QTest::newRow("uuid") << "3f2a9c1e-77b0-4d2e-9a1b-0c4d5e6f7a8b"
                              << "2026-03-04T05:06:07.000Z"
                              << "3f2a9c1e"
                              << "2026-03-04";
        QTest::newRow("short") << "ab-cd"
                               << ""
                               << "abcd"
                               << "";
        // Nine characters are fewer than the ten of a full date, so the text must come through
        // whole.
        QTest::newRow("nine characters") << "x"
                                         << "2026-03-0"
                                         << "x"
                                         << "2026-03-0";
    }
    void checkRequest()
    {
        QFETCH(QString, installId);
        QFETCH(QString, firstInstallAt);
        QFETCH(QString, sid);
        QFETCH(QString, installTime);
        _server->handler = [](const Request &) { return Reply::json("{\"version\":\"0.0.1\"}"); };
        auto service = _service();
        // Taken before the call, so that together with the clock after it the token's time stamp
        // is bracketed without assuming how long the request took.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(awaitFuture(service->checkForUpdate(firstInstallAt, {}, installId, false)), UpdateCheckResult::upToDate);
        QCOMPARE(_server->requests.size(), 1);
        const Request r = _server->requests[0];
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.target, QByteArray("/v1/checkUpdate"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        const Json body = json::parse(r.body);
        // The token is read out of the body and put back into the expected text. The comparison
        // then fixes the order of the members, the spacing and the absence of other members, while
        // the token's content is checked separately by decrypting it.
        const QByteArray token = QByteArray::fromStdString(body["token"].get<std::string>());
        const QByteArray expected = "{\"version\":\"" + QByteArray(SOLVANE_VERSION) +
                                    "\",\"os\":\"macos\",\"os_version\":\"" + QSysInfo::productVersion().toUtf8() +
                                    "\",\"token\":\"" + token + "\"}";
        QCOMPARE(r.body, expected);
        const Json tokenObject = json::parse(ConfigCrypto::decryptWithKey(QString::fromLatin1(token), kTestKey));
        const qint64 ts = tokenObject["ts"].get<qint64>();
        QVERIFY(ts >= before && ts <= QDateTime::currentSecsSinceEpoch());
        const QByteArray plain = "{\"sid\":\"" + sid.toUtf8() + "\",\"install_time\":\"" + installTime.toUtf8() +
                                 "\",\"ts\":" + QByteArray::number(ts) + "}";
        // Relies on Json keeping members in the order they were read: sid must come before
        // install_time, which sorted keys would turn round.
        QCOMPARE(json::toCompactBytes(tokenObject), plain);
        QVERIFY(tokenObject["ts"].is_number_integer());
    }

    void checkResult_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("manual");
        QTest::addColumn<int>("result");
        const int available = int(UpdateCheckResult::available), error = int(UpdateCheckResult::error);
        QTest::newRow("newer") << 200 << QByteArray("{\"version\":\"9.0.0\"}") << false << available;
        QTest::newRow("same") << 200 << QByteArray("{\"version\":\"" SOLVANE_VERSION "\"}") << false
                              << int(UpdateCheckResult::upToDate);
        // The test passes 9.1.0 as the version to ignore. An automatic check respects that; the
        // next row makes the same check by hand and gets the update all the same.
        QTest::newRow("ignored, automatic")
            << 200 << QByteArray("{\"version\":\"9.1.0\"}") << false << int(UpdateCheckResult::ignored);
        QTest::newRow("ignored, manual") << 200 << QByteArray("{\"version\":\"9.1.0\"}") << true << available;
        QTest::newRow("empty version") << 200 << QByteArray("{\"version\":\"\"}") << false << error;
        QTest::newRow("no version") << 200 << QByteArray("{}") << false << error;
        QTest::newRow("status 500") << 500 << QByteArray("{\"version\":\"9.0.0\"}") << false << error;
        // The version alone would make this an available update, but a member of the wrong type
        // makes the entire reply an error.
        QTest::newRow("mode as text") << 200 << QByteArray("{\"version\":\"9.0.0\",\"update_mode\":\"1\"}") << false
                                      << error;
        QTest::newRow("array") << 200 << QByteArray("[{\"version\":\"9.0.0\"}]") << false << error;
        QTest::newRow("no JSON") << 200 << QByteArray("<html>") << false << error;
        // About 200,000 brackets in a well-formed reply. The check has to end as an ordinary error
        // rather than use up the stack on nested levels.
        QTest::newRow("nested 100000 levels")
            << 200 << "{\"version\":\"9.0.0\",\"notes\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"
            << false << error;
        // 0xC3 opens a two-byte UTF-8 sequence, and 0x28 cannot continue one, so the text is
        // invalid although the version before it is readable.
        QTest::newRow("bad UTF-8") << 200 << QByteArray("{\"version\":\"9.0.0\",\"x\":\"\xC3\x28\"}") << false << error;
    }
    void checkResult()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(bool, manual);
        QFETCH(int, result);
        // Capturing by reference works because the locals outlive the request: the future is
        // awaited before the function returns.
        _server->handler = [&](const Request &) { return Reply::make(status, reply); };
        auto service = _service();
        _debugLines.clear();
        _previousHandler = qInstallMessageHandler(_recordDebug);
        const int got =
            int(awaitFuture(service->checkForUpdate({}, {QStringLiteral("9.1.0")}, QStringLiteral("id"), manual)));
        // Restored before the first comparison, because a failed QCOMPARE returns at once and
        // would leave the recorder installed for later tests.
        qInstallMessageHandler(_previousHandler);
        QCOMPARE(got, result);
        // One debug line for a failed exchange; none for an error status or a reply without a version.
        const bool failedExchange = status == 200 && result == int(UpdateCheckResult::error) &&
                                    !reply.contains("\"version\":\"\"") && reply != "{}";
        QCOMPARE(_debugLines.size(), failedExchange ? 1 : 0);
        if (failedExchange)
            QVERIFY(_debugLines[0].startsWith(QStringLiteral("UpdateService: fetch error ")));
        // The service is new, so information can only come from this check. An ignored version
        // leaves none behind, even though it is newer than the running one.
        QCOMPARE(service->latestInfo().has_value(), result == int(UpdateCheckResult::available));
        if (result == int(UpdateCheckResult::available))
            QCOMPARE(service->latestInfo()->version, QString::fromUtf8(json::parse(reply)["version"].get<std::string>()));
    }

    // An earlier found update stays when a later check finds none.
    void latestInfoKept()
    {
        auto service = _service();
        _server->handler = [](const Request &) { return Reply::json("{\"version\":\"9.0.0\"}"); };
        QCOMPARE(awaitFuture(service->checkForUpdate({}, {}, {}, false)), UpdateCheckResult::available);
        _server->handler = [](const Request &) { return Reply::make(500); };
        QCOMPARE(awaitFuture(service->checkForUpdate({}, {}, {}, false)), UpdateCheckResult::error);
        QCOMPARE(service->latestInfo()->version, QStringLiteral("9.0.0"));
    }

    void withoutUpdateKeyNoRequest()
    {
        // The check is manual, to show that asking by hand does not get past a missing key: no
        // request leaves the service.
        auto service = _service(true, QByteArray());
        QVERIFY(!service->isConfigured());
        QCOMPARE(awaitFuture(service->checkForUpdate({}, {}, {}, true)), UpdateCheckResult::notConfigured);
        QVERIFY(_server->requests.isEmpty());
    }

    void untrustedCertificate()
    {
        // The handler offers a newer version, so an accepted connection would give "available".
        // The error can then only come from the refused certificate, and the empty request list
        // shows that no HTTP was sent.
        _server->handler = [](const Request &) { return Reply::json("{\"version\":\"9.0.0\"}"); };
        auto service = _service(false);
        QCOMPARE(awaitFuture(service->checkForUpdate({}, {}, {}, false)), UpdateCheckResult::error);
        QVERIFY(_server->requests.isEmpty());
    }

    // A peer that takes the connection but never answers the TLS handshake.
    void handshakeStall()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        UpdateService::Options o;
        o.serviceUrl = QUrl(QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort()));
        o.updateKey = kTestKey;
        // The connect limit has to cover the TLS handshake too, since TCP itself connects here.
        // The head limit of 60000 ms lies far beyond the 3000 ms checked below, so it cannot be
        // what ends the wait.
        o.connectTimeoutMs = 300;
        o.headTimeoutMs = 60000;
        UpdateService service(o);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(awaitFuture(service.checkForUpdate({}, {}, {}, false), 5000), UpdateCheckResult::error);
        QVERIFY(clock.elapsed() < 3000);
    }

    void headStall()
    {
        _server->handler = [](const Request &) {
            Reply r;
            r.stall = true;
            return r;
        };
        UpdateService::Options o;
        o.serviceUrl = QUrl(_server->url());
        o.updateKey = kTestKey;
        // The mirror image of the handshake test: connecting may take long, and only the 300 ms
        // for the reply's head can end the check in time. The single recorded request shows that
        // the handshake had succeeded.
        o.connectTimeoutMs = 60000;
        o.headTimeoutMs = 300;
        o.caCertificates = {_ca};
        UpdateService service(o);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(awaitFuture(service.checkForUpdate({}, {}, {}, false), 5000), UpdateCheckResult::error);
        QVERIFY(clock.elapsed() < 3000);
        QCOMPARE(_server->requests.size(), 1);
    }

    // A check reply that never ends, or one larger than any real reply, ends the check as an error
    // (stalled: at the body's time limit; flooded: at the size limit, before it is held whole).
    void checkBodyLimits_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("bodyMs");
        QTest::addColumn<QString>("why");
        // Announces 4000 bytes, sends a few and holds the connection open, so neither a complete
        // body nor a disconnect can end the wait.
        Reply stalled = Reply::make(200, QByteArray("{\"version\":\"9.0"), 4000);
        stalled.hold = true;
        QTest::newRow("stalled body") << stalled << 300 << QStringLiteral("reply body not complete in time");
        // The filler alone is as long as the limit, so the JSON around it takes the reply over. It
        // is a valid reply with a newer version: only its size can make it an error.
        const QByteArray big =
            "{\"version\":\"9.0.0\",\"release_notes\":\"" + QByteArray(inputlimits::kUpdateReplyBytes, 'n') + "\"}";
        QTest::newRow("body past the limit")
            << Reply::make(200, big) << 8000
            << QStringLiteral("reply larger than %1 bytes").arg(inputlimits::kUpdateReplyBytes);
        // A length of -1 announces none, so the limit has to be noticed by counting the bytes that
        // arrive.
        Reply endless = Reply::make(200, big, -1);
        endless.hold = true;
        QTest::newRow("endless body past the limit")
            << endless << 8000 << QStringLiteral("reply larger than %1 bytes").arg(inputlimits::kUpdateReplyBytes);
    }
    void checkBodyLimits()
    {
        QFETCH(Reply, reply);
        QFETCH(int, bodyMs);
        QFETCH(QString, why);
        _server->handler = [&](const Request &) { return reply; };
        UpdateService::Options o;
        o.serviceUrl = QUrl(_server->url());
        o.updateKey = kTestKey;
        o.bodyTimeoutMs = bodyMs;
        o.caCertificates = {_ca};
        UpdateService service(o);
        _debugLines.clear();
        _previousHandler = qInstallMessageHandler(_recordDebug);
        QElapsedTimer clock;
        clock.start();
        const UpdateCheckResult got = awaitFuture(service.checkForUpdate({}, {}, {}, true), 10000);
        qInstallMessageHandler(_previousHandler);
        QCOMPARE(got, UpdateCheckResult::error);
        QVERIFY(clock.elapsed() < bodyMs + 2000);
        // Comparing the whole list demands exactly one line, and its text tells the two limits
        // apart; the result alone is the same error for both.
        QCOMPARE(_debugLines, QStringList{QStringLiteral("UpdateService: fetch error ") + why});
    }

    void download_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("sha");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("progress");
        const QByteArray image(3000, 'd');
        // The columns after the reply are the checksum, whether the download succeeds, and whether
        // progress is reported. Progress needs an announced length, since without one there is no
        // total to divide by.
        QTest::newRow("with length") << Reply::make(200, image) << QString() << true << true;
        QTest::newRow("length and checksum")
            << Reply::make(200, image) << QString::fromLatin1(_sha(image)) << true << true;
        QTest::newRow("checksum, no length")
            << Reply::make(200, image, -1) << QString::fromLatin1(_sha(image).toUpper()) << true << false;
        // Refused because nothing could show that the body is complete: a connection cut off early
        // would look the same as the end of the file. Either a length or a checksum is enough, as
        // the rows above show.
        QTest::newRow("no length, no checksum") << Reply::make(200, image, -1) << QString() << false << false;
        QTest::newRow("wrong checksum") << Reply::make(200, image) << QString::fromLatin1(_sha("other")) << false
                                        << false;
        // 3500 bytes are announced and 3000 arrive, so the file is incomplete.
        QTest::newRow("short body") << Reply::make(200, image, 3500) << QString() << false << false;
        // 5000 announced bytes exceed the cap of 4096 set in _service(). The next row announces no
        // length and sends 9000, so there the cap has to be applied to what arrives.
        QTest::newRow("announced above cap") << Reply::make(200, QByteArray(5000, 'd')) << QString() << false << false;
        QTest::newRow("endless body above cap")
            << Reply::make(200, QByteArray(9000, 'd'), -1) << QString::fromLatin1(_sha("x")) << false << false;
        QTest::newRow("status 404") << Reply::make(404, image) << QString() << false << false;
        QTest::newRow("empty") << Reply::make(200, {}) << QString() << false << false;
        // 100 of 3000 bytes come, then silence on an open connection. The inactivity limit of 2000
        // ms set in _service() lies well inside the 10000 ms wait.
        Reply stalled = Reply::make(200, image.left(100), 3000);
        stalled.hold = true;
        QTest::newRow("stalled") << stalled << QString() << false << false;
    }
    void download()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, sha);
        QFETCH(bool, ok);
        QFETCH(bool, progress);
        _server->handler = [&](const Request &) { return reply; };
        auto service = _service();
        UpdateInfo info;
        info.downloadUrl = _server->url(QStringLiteral("/dl/solvane.dmg"));
        info.downloadSha256 = sha;
        QList<double> steps;
        // The callback writes to a local list, which has to stay alive until the future is
        // finished.
        auto done = service->downloadAndInstall(info, [&](double p) { steps << p; });
        try {
            awaitFuture(done, 10000);
            QVERIFY(ok);
            QCOMPARE(_launcher->openedFiles.size(), 1);
            const QString path = _launcher->openedFiles[0];
            // The image must land in the folder named by TMPDIR. Otherwise _leftovers() would look
            // in the wrong place and find nothing.
            QCOMPARE(QFileInfo(path).absolutePath(), QDir(_tmp.path()).absolutePath());
            // Qt reports the file owner's rights under both Owner and User, so these four flags
            // mean mode 0600: nobody else may read or change the installer between download and
            // opening. The mask drops anything beyond the permission bits.
            QCOMPARE(QFileInfo(path).permissions() & 0x7777,
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
            QCOMPARE(_launcher->openedContent, reply.body);
            // A successful download leaves the file for the installer, so the test deletes it;
            // cleanup() would report it otherwise.
            QFile::remove(path);
        } catch (const AppException &e) {
            QVERIFY2(!ok, qPrintable(e.message()));
            QVERIFY(_launcher->openedFiles.isEmpty());
        }
        if (ok)
            QCOMPARE(!steps.isEmpty(), progress);
        if (ok && progress) {
            QCOMPARE(steps.last(), 1.0);
            // Steps may repeat but must not go back, and the last one has to be exactly 1.0.
            QVERIFY(std::is_sorted(steps.begin(), steps.end()));
        }
    }

    void downloadRedirects_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("ok");
        QTest::newRow("https, same host") << "/final.dmg" << true;
        // The port is left as %1 because the data function runs before init(), when no server
        // exists yet.
        QTest::newRow("http, same host") << "http://127.0.0.1:%1/final.dmg" << false;
        QTest::newRow("other host") << "https://localhost:%1/final.dmg" << false;
    }
    void downloadRedirects()
    {
        QFETCH(QString, location);
        QFETCH(bool, ok);
        const QByteArray image(1000, 'r');
        // The placeholder is looked for first, since QString::arg() warns when a text has none.
        const QByteArray target = location.contains(QLatin1String("%1"))
                                      ? location.arg(QUrl(_server->url()).port()).toUtf8()
                                      : location.toUtf8();
        _server->handler = [&](const Request &r) {
            if (r.target == "/final.dmg")
                return Reply::make(200, image);
            return Reply::make(302, {}, -2, {{"Location", target}});
        };
        auto service = _service();
        UpdateInfo info;
        info.downloadUrl = _server->url(QStringLiteral("/start.dmg"));
        bool succeeded = false;
        try {
            awaitFuture(service->downloadAndInstall(info, {}), 10000);
            succeeded = true;
            QFile::remove(_launcher->openedFiles.value(0));
        } catch (const AppException &) {
        }
        QCOMPARE(succeeded, ok);
        // A followed redirect makes two requests. A refused one stops at the first, so the new
        // address is never asked for the file.
        QCOMPARE(_server->requests.size(), ok ? 2 : 1);
    }

    void downloadRefusedUrls_data()
    {
        QTest::addColumn<QString>("url");
        // The service's host is 127.0.0.1. An address must use https and name that same host, so
        // localhost is refused even though it usually means the same machine.
        QTest::newRow("http") << "http://127.0.0.1:1/a.dmg";
        QTest::newRow("other host") << "https://localhost:1/a.dmg";
        QTest::newRow("empty") << "";
        QTest::newRow("file") << "file:///etc/passwd";
    }
    void downloadRefusedUrls()
    {
        QFETCH(QString, url);
        auto service = _service();
        UpdateInfo info;
        info.downloadUrl = url;
        QVERIFY_THROWS_EXCEPTION(AppException, awaitFuture(service->downloadAndInstall(info, {})));
        QVERIFY(_server->requests.isEmpty());
    }

    void openerRefusalIsFailure()
    {
        _launcher->accept = false;
        _server->handler = [](const Request &) { return Reply::make(200, QByteArray(100, 'x')); };
        auto service = _service();
        UpdateInfo info;
        info.downloadUrl = _server->url(QStringLiteral("/a.dmg"));
        QVERIFY_THROWS_EXCEPTION(AppException, awaitFuture(service->downloadAndInstall(info, {})));
        // The launcher notes the path even when it declines, which lets the test check that this
        // very file was deleted after the failure.
        QCOMPARE(_launcher->openedFiles.size(), 1);
        QVERIFY(!QFile::exists(_launcher->openedFiles[0]));
    }

    void browserPage_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.invalid/release" << true;
        QTest::newRow("http") << "http://example.invalid/release" << false;
        // Only https may reach the launcher. Other schemes could make the system run a script or
        // open a local file named by the reply.
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("file") << "file:///tmp/x" << false;
        QTest::newRow("empty") << "" << false;
    }
    void browserPage()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        auto service = _service();
        UpdateInfo info;
        info.browserUrl = url;
        QCOMPARE(service->openBrowserPage(info), opened);
        QCOMPARE(_launcher->openedUrls.size(), opened ? 1 : 0);
    }

    void inAppFallsBackToBrowserWithoutInstallerSupport()
    {
        auto service = _service();
        UpdateInfo info;
        info.updateMode = UpdateMode::inApp;
        QCOMPARE(service->effectiveMode(info), UpdateMode::inApp);
        // The launcher is changed under a living service and the answer follows, so support for
        // installers must be asked for on each call and not remembered.
        _launcher->installers = false;
        QCOMPARE(service->effectiveMode(info), UpdateMode::browser);
        info.updateMode = UpdateMode::browser;
        _launcher->installers = true;
        // The fallback goes one way: a reply that asks for the browser keeps it even where
        // installers could be opened.
        QCOMPARE(service->effectiveMode(info), UpdateMode::browser);
    }
};

// Q_OBJECT is used in a source file here, so the generated moc code has to be included after the
// class.
SOLVANE_TEST_MAIN(TestUpdateService)
#include "tst_update_service.moc"
