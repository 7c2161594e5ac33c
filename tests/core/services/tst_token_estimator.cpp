/*
 * Pins the estimates of context size, text, pictures and whole requests to fixed numbers. Qt Test
 * runs a slot once for each row added by its _data partner; inputEstimate has no rows and builds
 * its messages itself. Its sums build on the text and image figures, so a changed weight shows up
 * there too.
 */
#include "test_main.h"

#include "constants/model_context.h"
#include "services/token_estimator.h"

class TestTokenEstimator : public QObject {
    Q_OBJECT
private slots:
    void contextSizes_data();
    void contextSizes();
    void textEstimate_data();
    void textEstimate();
    void imageEstimate_data();
    void imageEstimate();
    void inputEstimate();
};

// Matching ignores case, as the mixed-case ids show. An id with no known fragment gets 128000, the
// same as an empty id.
void TestTokenEstimator::contextSizes_data()
{
    QTest::addColumn<QString>("modelId");
    QTest::addColumn<int>("tokens");
    QTest::newRow("codex max") << "GPT-5.2-Codex-Max" << 400000;
    QTest::newRow("gpt-5.2") << "gpt-5.2" << 400000;
    QTest::newRow("no fragment") << "gpt-4o" << 128000;
    QTest::newRow("qwen plus") << "qwen3.5-plus-latest" << 1000000;
    QTest::newRow("qwen3 coder") << "qwen3-coder" << 262144;
    QTest::newRow("opus dated") << "claude-opus-4-5-20251101" << 200000;
    QTest::newRow("gemini 3.1") << "gemini-3.1-pro" << 1048576;
    QTest::newRow("longer wins") << "gpt-5.3-codex" << 400000;
    QTest::newRow("deepseek exp") << "deepseek-v3.2-exp" << 128000;
    QTest::newRow("minimax upper") << "MiniMax-M2.5" << 200000;
    QTest::newRow("minimax her") << "minimax-m2-her" << 65536;
    QTest::newRow("grok") << "grok-4-fast" << 2000000;
    QTest::newRow("empty") << "" << 128000;
}

void TestTokenEstimator::contextSizes()
{
    QFETCH(QString, modelId);
    QFETCH(int, tokens);
    QCOMPARE(inferMaxContextTokens(modelId), tokens);
}

// Weights are summed per code point and only the total is rounded up: "hello" is 5 x 0.35 = 1.75,
// so 2, and two ideographs are 2 x 1.8 = 3.6, so 4.
void TestTokenEstimator::textEstimate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("tokens");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("hello") << "hello" << 2;
    QTest::newRow("two ideographs") << "你好" << 4;
    QTest::newRow("emoji") << "😀" << 1; // one code point, not two
    QTest::newRow("kana") << "かな" << 3;
    QTest::newRow("hangul") << "한" << 2;
    // Stored as a surrogate pair, so 2 comes out only if the pair is read as one ideograph of 1.8.
    QTest::newRow("ext-b ideograph") << QString::fromUcs4(U"\U00020000") << 2;
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << 1;
    QTest::newRow("mixed") << "ab你かa" << 5; // 1.8 + 1.5 + 3 x 0.35 = 4.35
}

void TestTokenEstimator::textEstimate()
{
    QFETCH(QString, text);
    QFETCH(int, tokens);
    QCOMPARE(estimateTokens(text), tokens);
}

void TestTokenEstimator::imageEstimate_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("tokens");
    // Width x height / 750, rounded up: 1048576 / 750 is about 1398.1, so 1399, while 800 x 600
    // gives exactly 640.
    QTest::newRow("1024 anthropic") << 1024 << 1024 << "anthropic" << 1399;
    // Steps of 258: four here, two for 800 x 600, one for 700 x 700.
    QTest::newRow("1024 gemini") << 1024 << 1024 << "gemini" << 1032;
    QTest::newRow("1024 openai") << 1024 << 1024 << "openai" << 765;
    QTest::newRow("800x600 anthropic") << 800 << 600 << "anthropic" << 640;
    QTest::newRow("800x600 gemini") << 800 << 600 << "gemini" << 516;
    QTest::newRow("800x600 proxy") << 800 << 600 << "proxy" << 765;
    QTest::newRow("700 gemini") << 700 << 700 << "gemini" << 258;
}

void TestTokenEstimator::imageEstimate()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QString, protocol);
    QFETCH(int, tokens);
    QCOMPARE(estimateImageTokens(w, h, protocol), tokens);
}

void TestTokenEstimator::inputEstimate()
{
    // "hello" is 2 and "hi" is 1; the fixed parts 4, 4 and 3 bring the sum to 14.
    QCOMPARE(estimateInputTokens(QStringLiteral("proxy"), {makeMessage(MessageRole::user, QStringLiteral("hello"))},
                                 QStringLiteral("hi")),
             14);
    // A picture of unknown size counts as 1024 x 1024.
    auto withImage = makeMessage(MessageRole::user, QString());
    withImage->images.append(ImageAttachment());
    QCOMPARE(estimateInputTokens(QStringLiteral("anthropic"), {withImage}, QString()), 4 + 4 + 1399 + 3);
    // Empty content and one tool call without result.
    auto withCall = makeMessage(MessageRole::assistant, QString());
    ToolCall call;
    call.name = QStringLiteral("read_file");
    call.arguments = Json::parse(R"({"path":"a.txt"})");
    withCall->toolCalls.append(call);
    // Name and arguments are rounded up separately: 9 characters give 4 and 16 give 6, so with the
    // fixed 4 a call costs 14.
    const int callTokens = 4 + estimateTokens(call.name) + estimateTokens(QString::fromUtf8(R"({"path":"a.txt"})"));
    QCOMPARE(estimateInputTokens(QStringLiteral("proxy"), {withCall}, QString()), 4 + 4 + callTokens + 3);
    // The result adds 16 x 0.35 = 5.6, so 6, and "[]" adds 1: 4 + 4 + 14 + 6 + 3 + 1 = 32.
    withCall->toolCalls[0].result = QStringLiteral("{\"success\":true}");
    QCOMPARE(estimateInputTokens(QStringLiteral("proxy"), {withCall}, QString(), QStringLiteral("[]")),
             4 + 4 + callTokens + estimateTokens(*withCall->toolCalls[0].result) + 3 + 1);
}

SOLVANE_TEST_MAIN(TestTokenEstimator)
#include "tst_token_estimator.moc"
