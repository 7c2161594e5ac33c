/*
 * Checks how a model's settings and a quick input turn into JSON and back. Values are built in
 * memory or parsed from short literals, and the written form is compared as text, so key order and
 * nulls count as much as the values. Two tests run over tables: one lists input that falls back to
 * defaults, the other input that must throw JsonReadError. The tests share only the constant
 * expected text, so they need no order.
 */
#include "test_main.h"

#include "models/model_config.h"
#include "models/quick_input.h"

class TestModelConfig : public QObject {
    Q_OBJECT
private slots:
    void jsonFormIsExact();
    void readsWithDefaults_data();
    void readsWithDefaults();
    void wrongTypesFailTheRead_data();
    void wrongTypesFailTheRead();
    void copyWithChangesOnlyEnabled();
    void effectiveContextSize();
    void quickInputForm();
};

// Compared character by character: the indent, the key order, the unescaped Chinese name and the
// null for an unset size are all part of the form.
static const char kModelJson[] = "{\n"
                                 "  \"id\": \"m1\",\n"
                                 "  \"name\": \"我的模型\",\n"
                                 "  \"base_url\": \"https://api.example.test/v1\",\n"
                                 "  \"api_key\": \"sk-1\",\n"
                                 "  \"model\": \"gpt-5.2\",\n"
                                 "  \"enabled\": false,\n"
                                 "  \"provider\": \"anthropic\",\n"
                                 "  \"max_context_tokens\": null\n"
                                 "}";

void TestModelConfig::jsonFormIsExact()
{
    // The size argument is left out, which is what prints as null.
    const ModelConfig m(QStringLiteral("m1"), QStringLiteral("我的模型"), QStringLiteral("https://api.example.test/v1"),
                        QStringLiteral("sk-1"), QStringLiteral("gpt-5.2"), false, ApiProvider::anthropic);
    QCOMPARE(json::toPretty(m.toJson()), QString::fromUtf8(kModelJson));
    // Reading back is checked by printing again, which covers all eight keys at once.
    const ModelConfig back = ModelConfig::fromJson(m.toJson());
    QCOMPARE(json::toPretty(back.toJson()), QString::fromUtf8(kModelJson));
    const ModelConfig sized(QStringLiteral("m2"), {}, {}, {}, {}, true, ApiProvider::gemini, 32000);
    QCOMPARE(sized.toJson()["max_context_tokens"].get<qint64>(), 32000);
}

void TestModelConfig::readsWithDefaults_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("provider");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<qint64>("maxTokens"); // -1: not set
    QTest::newRow("empty object") << QByteArray("{}") << int(ApiProvider::proxy) << true << qint64(-1);
    // An unknown provider name is no error; it reads as proxy.
    QTest::newRow("unknown provider") << QByteArray("{\"provider\":\"azure\"}") << int(ApiProvider::proxy) << true
                                      << qint64(-1);
    // The provider forgives even a wrong type, unlike the keys in the failing table below.
    QTest::newRow("provider not text") << QByteArray("{\"provider\":3}") << int(ApiProvider::proxy) << true << qint64(-1);
    // An explicit null counts the same as a missing key.
    QTest::newRow("nulls") << QByteArray("{\"name\":null,\"enabled\":null,\"provider\":null,\"max_context_tokens\":null}")
                           << int(ApiProvider::proxy) << true << qint64(-1);
    QTest::newRow("openai disabled sized")
        << QByteArray("{\"provider\":\"openai\",\"enabled\":false,\"max_context_tokens\":200000}")
        << int(ApiProvider::openai) << false << qint64(200000);
}

void TestModelConfig::readsWithDefaults()
{
    QFETCH(QByteArray, input);
    QFETCH(int, provider);
    QFETCH(bool, enabled);
    QFETCH(qint64, maxTokens);
    const ModelConfig m = ModelConfig::fromJson(json::parse(input));
    QCOMPARE(int(m.provider()), provider);
    QCOMPARE(m.enabled(), enabled);
    // An unset size becomes -1 here to match the table's marker.
    QCOMPARE(m.maxContextTokens().value_or(-1), maxTokens);
    // No row gives an id or a key, so both must read as empty text.
    QCOMPARE(m.id(), QString());
    QCOMPARE(m.apiKey(), QString());
}

void TestModelConfig::wrongTypesFailTheRead_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("name number") << QByteArray("{\"name\":7}");
    QTest::newRow("enabled text") << QByteArray("{\"enabled\":\"yes\"}");
    // Digits inside quotes are not converted to a number.
    QTest::newRow("tokens text") << QByteArray("{\"max_context_tokens\":\"1000\"}");
    // A fraction is refused, not rounded to a whole count.
    QTest::newRow("tokens fraction") << QByteArray("{\"max_context_tokens\":1.5}");
    QTest::newRow("api key list") << QByteArray("{\"api_key\":[]}");
    // Well-formed JSON, but the top level has no keys to read.
    QTest::newRow("not an object") << QByteArray("[1]");
}

void TestModelConfig::wrongTypesFailTheRead()
{
    QFETCH(QByteArray, input);
    QVERIFY_THROWS_EXCEPTION(JsonReadError, ModelConfig::fromJson(json::parse(input)));
}

void TestModelConfig::copyWithChangesOnlyEnabled()
{
    const ModelConfig m(QStringLiteral("i"), QStringLiteral("n"), QStringLiteral("u"), QStringLiteral("k"),
                        QStringLiteral("md"), true, ApiProvider::gemini, 1000);
    const ModelConfig off = m.copyWith(false);
    QVERIFY(!off.enabled());
    QVERIFY(m.enabled());
    // The expected value is the source's own JSON with one key altered, so a field lost or changed
    // by the copy shows up.
    Json expected = m.toJson();
    expected["enabled"] = false;
    QCOMPARE(json::toCompact(off.toJson()), json::toCompact(expected));
}

void TestModelConfig::effectiveContextSize()
{
    // With no size of its own the model falls back to 400000; the same model name with 32000 set
    // gives 32000.
    const ModelConfig plain(QStringLiteral("i"), {}, {}, {}, QStringLiteral("gpt-5.2"));
    QCOMPARE(plain.effectiveMaxContextTokens(), qint64(400000));
    const ModelConfig sized(QStringLiteral("i"), {}, {}, {}, QStringLiteral("gpt-5.2"), true, ApiProvider::proxy, 32000);
    QCOMPARE(sized.effectiveMaxContextTokens(), qint64(32000));
}

void TestModelConfig::quickInputForm()
{
    const QuickInput q(QStringLiteral("q1"), QStringLiteral("翻译"), QStringLiteral("请翻译：\n\n"));
    QCOMPARE(json::toCompact(q.toJson()),
             QStringLiteral("{\"id\":\"q1\",\"name\":\"翻译\",\"content\":\"请翻译：\\n\\n\"}"));
    // Only the name and content are replaced; the id stays q1.
    const QuickInput edited = q.copyWith(QStringLiteral("新"), QStringLiteral("c"));
    QCOMPARE(edited.id(), QStringLiteral("q1"));
    QCOMPARE(edited.name(), QStringLiteral("新"));
    QCOMPARE(edited.content(), QStringLiteral("c"));
    // The missing id and content must not fail the read either.
    const QuickInput empty = QuickInput::fromJson(json::parse(QByteArray("{\"name\":null}")));
    QCOMPARE(empty.name(), QString());
    QVERIFY_THROWS_EXCEPTION(JsonReadError, QuickInput::fromJson(json::parse(QByteArray("{\"content\":1}"))));
    QVERIFY_THROWS_EXCEPTION(JsonReadError, QuickInput::fromJson(json::parse(QByteArray("\"x\""))));
}

// The .moc include that follows brings in the meta-object code Q_OBJECT needs for a class declared
// in a .cpp file.
SOLVANE_TEST_MAIN(TestModelConfig)
#include "tst_model_config.moc"
