/*
 * Puts whole diagrams through the sequence engine, first realistic ones and then extreme ones. A
 * table of sources in several languages is shown in the view widget, checked with real fonts for
 * overlapping or cut-off parts, and saved as sheets. Generated sources then push the size:
 * thousands of messages, 200 participants, the deepest nesting and the longest text accepted.
 * Widget tests go through showDiagram(), whose result holds both the view and the errors and must
 * stay alive while either is used by reference. The overlap test calls the pipeline directly, as
 * it needs a layout and no widget.
 */
#include "diagram_sheet.h"
#include "test_main.h"

#include "diagrams/sequence/sequence_pipeline.h"
#include "widget/diagram_canvas.h"

class TestSequenceView : public QObject {
    Q_OBJECT
private slots:
    void realDiagramsRender_data();
    void realDiagramsRender();
    void realDiagramsKeepTheirPartsApart_data();
    void realDiagramsKeepTheirPartsApart();
    void sheets();
    void manyMessages();
    void manyParticipants();
    void deepBlocks();
    void largestSource();
};

using testsupport::DiagramSample;
using testsupport::showDiagram;

namespace {

// Shared by three tests, which sets the terms for a new entry: it must render without errors,
// contain at least one message, and keep its headers, labels, notes and tags apart at a width of
// 700. The title becomes the name of a test row, so it should be unique. Unlike the sources in the
// renderer test, these include the sequenceDiagram line.
QList<DiagramSample> samples()
{
    return {
        {"登录（alt / else）", QStringLiteral(R"(sequenceDiagram
    title 用户登录流程
    actor 用户
    participant 前端 as 网页前端
    participant 认证 as 认证服务
    participant 数据库
    用户->>前端: 输入账号和密码
    前端->>认证: POST /api/login
    activate 认证
    认证->>数据库: 查询用户记录
    数据库-->>认证: 用户信息
    alt 密码正确
        认证-->>前端: 200 OK（含访问令牌）
        前端-->>用户: 跳转到首页
    else 密码错误
        认证-->>前端: 401 未授权
        前端-->>用户: 提示“用户名或密码错误”
    else 账号已锁定
        认证--x前端: 423 Locked
    end
    deactivate 认证)")},
        {"OAuth 2.0 (notes over two)", QStringLiteral(R"(sequenceDiagram
    autonumber
    actor User
    participant Browser
    participant App as Client App
    participant Auth as Authorization Server
    participant API as Resource Server
    User->>Browser: Click "Sign in with Example"
    Browser->>Auth: GET /authorize?response_type=code
    Auth-->>Browser: Login page
    User->>Browser: Enter credentials
    Browser->>Auth: POST /login
    Auth-->>Browser: 302 redirect with code
    Browser->>App: GET /callback?code=xyz
    Note over App,Auth: The code is exchanged on the back channel
    App->>Auth: POST /token (code, client secret)
    Auth-->>App: access_token, refresh_token
    App->>API: GET /me (Bearer token)
    API-->>App: Profile JSON
    App-->>Browser: Set session cookie)")},
        {"retry loop, critical, break", QStringLiteral(R"(sequenceDiagram
    participant Worker
    participant Queue
    participant Payment as Payment Gateway
    loop Every 5 seconds
        Worker->>Queue: Poll for jobs
        Queue-->>Worker: Job #42
        critical Charge the card
            Worker->>Payment: Charge $19.99
            Payment-->>Worker: Approved
        end
        break Gateway unavailable
            Worker->>Queue: Requeue job
        end
    end
    Note right of Payment: Idempotency key prevents double charges)")},
        {"并行调用（par）", QStringLiteral(R"(sequenceDiagram
    participant C as 客户端
    participant G as API 网关
    participant S1 as 库存服务
    participant S2 as 价格服务
    participant S3 as 推荐服务
    C->>G: 打开商品详情页
    par 查询库存
        G->>S1: GET /stock/1001
        S1-->>G: 剩余 23 件
    and 查询价格
        G->>S2: GET /price/1001
        S2-->>G: ¥199
    and 推荐
        G-)S3: 异步获取推荐
    end
    G-->>C: 合并后的页面数据)")},
        {"notes and self messages", QStringLiteral(R"(sequenceDiagram
    participant Alice
    participant Bob
    participant Carol
    Note left of Alice: Alice starts the conversation
    Alice->>Bob: Hello Bob, how are you?
    Bob->>Bob: Think about it
    Note over Alice,Bob: A typical greeting
    Bob-->>Alice: Fine, thanks!
    Bob->>Carol: And you, Carol?
    Note right of Carol: Carol is busy
    Carol--)Bob: Later!
    Note over Bob,Carol: They agree to meet on Friday)")},
        {"下单支付（rect / opt）", QStringLiteral(R"(sequenceDiagram
    title 下单支付
    actor U as 顾客
    participant O as 订单服务
    participant P as 支付服务
    participant W as 微信支付
    U->>O: 提交订单
    O->>O: 校验库存与优惠券
    O-->>U: 订单已创建，待支付
    rect rgb(240, 248, 255)
    U->>P: 选择微信支付
    P->>W: 统一下单
    W-->>P: prepay_id
    P-->>U: 唤起支付
    end
    opt 用户取消
        U-xP: 关闭支付窗口
        P->>O: 订单超时关闭
    end
    W--)P: 支付结果回调
    P->>O: 标记为已支付)")},
        {"all arrow types", QStringLiteral(R"(sequenceDiagram
    participant Client
    participant Server
    participant Cache
    participant DB as Database
    Client->Server: Open WebSocket
    Client-->Server: heartbeat
    Server->>Cache: GET session:abc
    Cache--xServer: miss
    Server->>DB: SELECT * FROM sessions
    DB-->>Server: row
    Server-)Cache: SET session:abc (async)
    Server--)Client: push: session restored
    Client-xServer: close)")},
        {"deployment (nested blocks)", QStringLiteral(R"(sequenceDiagram
    title Deployment pipeline
    participant Dev as Developer
    participant Git as Git server
    participant CI as CI runner
    participant Reg as Image registry
    participant K8s as Kubernetes cluster
    participant Mon as Monitoring
    Dev->>Git: git push origin main
    Git->>CI: Webhook: push event on main
    activate CI
    CI->>CI: Run unit and integration tests
    alt Tests pass
        CI->>Reg: Push image app:1.4.2
        CI->>K8s: kubectl rollout (canary 10%)
        loop For 10 minutes
            K8s->>Mon: Export error rate and latency
            opt Error rate above 1%
                Mon-->>CI: Alert: canary unhealthy
                CI->>K8s: Roll back to app:1.4.1
            end
        end
        CI->>K8s: Promote canary to 100%
    else Tests fail
        CI-->>Dev: Build failed, see the logs
    end
    deactivate CI)")},
        {"stacked activations, numbered", QStringLiteral(R"(sequenceDiagram
    autonumber
    participant Alice
    participant John
    Alice->>+John: Hello John, how are you?
    Alice->>+John: John, can you hear me?
    John-->>-Alice: Hi Alice, I can hear you!
    John-->>-Alice: I feel great!
    Note over Alice,John: Two bars, one inside the other)")},
        {"checkout (critical / option, line breaks)", QStringLiteral(R"(sequenceDiagram
    autonumber
    participant App as Mobile<br/>app
    participant API as Order API
    participant Pay as Payment<br/>provider
    App->>+API: POST /orders
    critical Reserve stock
        API->>API: lock items
    option Out of stock
        API-->>App: 409 Conflict<br/>items unavailable
    option Timeout
        API-->>App: 504 Gateway Timeout<br>try again later
    end
    API->>+Pay: create payment intent
    Pay-->>-API: client_secret
    API-->>-App: 201 Created
    Note over App,Pay: The app confirms<br/>the payment itself)")},
        {"在庫と価格（par / and）", QStringLiteral(R"(sequenceDiagram
    autonumber
    actor 利用者
    participant 画面
    participant 在庫 as 在庫サービス
    participant 価格 as 価格サービス
    利用者->>+画面: 商品ページを開く
    par 在庫の確認
        画面->>+在庫: GET /stock
        在庫-->>-画面: 残り 3 点
    and 価格の取得
        画面->>+価格: GET /price
        価格-->>-画面: ¥1,980
    end
    画面-->>-利用者: ページを表示)")},
    };
}

// An unchecked cast: the drawing has to be a sequence diagram's. The reference is valid as long as
// the drawing is.
const SequenceLayoutModel &layoutOf(const DiagramDrawing &d)
{
    return *static_cast<const SequenceLayoutModel *>(d.layoutModel.get());
}

} // namespace

// Has to supply the columns source, dark and width, which the test fetches by name.
void TestSequenceView::realDiagramsRender_data() { testsupport::addSampleRows(samples()); }

void TestSequenceView::realDiagramsRender()
{
    QFETCH(QString, source);
    QFETCH(bool, dark);
    QFETCH(int, width);
    const auto shown = showDiagram(source, dark ? QelMermaidTheme::dark() : QelMermaidTheme::light(), width);
    const QList<QelMermaidError> &errors = shown->errors;
    QelMermaidView *view = shown->view.get();
    // first() must not be called on an empty list, and the message can be evaluated even when the
    // check passes, so the expression tests for emptiness itself.
    QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().message));
    QVERIFY(view->repaintBoundary());
    const auto drawing = view->repaintBoundary()->drawing();
    // Confirms the model's type at run time before layoutOf() casts without a check. A source
    // taken for another kind of diagram would fail here.
    QVERIFY(dynamic_cast<const SequenceLayoutModel *>(drawing->layoutModel.get()));
    QVERIFY(!layoutOf(*drawing).messages.isEmpty());
}

// One row per sample: theme and width are fixed in the test, so they are no columns here.
void TestSequenceView::realDiagramsKeepTheirPartsApart_data()
{
    QTest::addColumn<QString>("source");
    for (const DiagramSample &s : samples())
        QTest::newRow(s.title) << s.source;
}

// With the real fonts: every header, label, note, tag and else label inside the drawing and clear
// of every other; every arrow from one lifeline to another.
void TestSequenceView::realDiagramsKeepTheirPartsApart()
{
    QFETCH(QString, source);
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    // Texts are measured again with the standard measurer and held against the layout's
    // rectangles. That is meaningful as long as the default pipeline below measures the same way.
    const DiagramTextMeasurer &real = DiagramTextMeasurer::standard();
    SequencePipeline pipeline;
    const auto drawing = pipeline.process(source, {700, DiagramConstraints::unbounded}, theme);
    const SequenceLayoutModel &l = layoutOf(*drawing);

    struct Box {
        QString what;
        QRectF rect;
    };
    // Collects the rectangle of every part that must stay clear of the others. The name goes into
    // the failure message, so a clash reads like "label x / note y".
    QList<Box> boxes;
    QList<double> lifelines;
    for (const LayoutParticipant &p : l.participants) {
        boxes.append({QStringLiteral("header ") + p.label, QRectF(p.x, p.y, p.width, p.height)});
        // The bottom header repeats the top one's column and size and starts where the lifelines
        // end.
        boxes.append({QStringLiteral("bottom header ") + p.label, QRectF(p.x, l.lifelineBottom, p.width, p.height)});
        lifelines.append(p.centerX);
        // The label fits its header.
        QVERIFY(real.measure(p.label, SequenceLayout::headerStyle(theme, p.isActor)).width() <= p.width);
    }
    const SequenceLayout layout;
    for (const LayoutMessage &m : l.messages) {
        // contains() compares doubles exactly, so both ends must be the very centerX of a
        // participant. An arrow that stopped at the edge of an activation bar would fail. A
        // message to oneself passes, with both ends on one lifeline.
        QVERIFY2(lifelines.contains(m.fromX) && lifelines.contains(m.toX), qPrintable(m.text));
        if (m.number)
            boxes.append({QStringLiteral("number %1").arg(*m.number), layout.badgeRect(m, theme)});
        // A message without text has no label to collide with. For the others, labelPosition is
        // the horizontal middle and lies 6 below the top of the box.
        if (!m.text.isEmpty())
            boxes.append({QStringLiteral("label ") + m.text,
                          QRectF(m.labelPosition.x() - m.labelSize.width() / 2, m.labelPosition.y() - 6,
                                 m.labelSize.width(), m.labelSize.height())});
    }
    for (const LayoutNote &n : l.notes) {
        boxes.append({QStringLiteral("note ") + n.text, n.rect});
        // The whole text fits its note.
        const QSizeF text = real.measure(n.text, SequenceLayout::noteStyle(theme), n.rect.width() - 12);
        // The text was wrapped at the note's width less 6 on both sides, and its height must fit
        // within the note less 4 above and below. The tiny allowance absorbs rounding.
        QVERIFY(text.height() <= n.rect.height() - 8 + 1e-6);
    }
    for (const LayoutBlock &b : l.blocks) {
        // A rect block is a background without a tag.
        QCOMPARE(b.tag.isEmpty(), b.keyword == QLatin1String("rect"));
        if (!b.tag.isEmpty())
            boxes.append({QStringLiteral("tag ") + b.label, b.tag});
        for (const LayoutBlockDivider &d : b.dividers) {
            // The layout gives a separator just its y, so the text's box is rebuilt from the
            // measured size and the offsets the renderer test expects: 8 in from the frame's left
            // edge and 2 below the line.
            const QSizeF size = real.measure(SequenceLayout::dividerText(d), SequenceLayout::dividerStyle(theme));
            boxes.append({QStringLiteral("else ") + d.label, QRectF(QPointF(b.rect.left() + 8, d.y + 2), size)});
        }
    }
    if (l.title) {
        // The title must leave 16 pixels free on both sides. Its box is rebuilt from the measured
        // width, centred, because the drawn text box spans the full width and would hide how much
        // the words really take.
        const QSizeF size = real.measure(*l.title, SequenceLayout::titleStyle(theme));
        QVERIFY(size.width() <= l.width - 32);
        boxes.append({QStringLiteral("title"), QRectF((l.width - size.width()) / 2, 8, size.width(), size.height())});
    }
    // Half a pixel of tolerance applies to the edges and to the overlaps. Two boxes clash if they
    // overlap by more than that in both directions: 30 wide and 0.4 high passes, 30 wide and 1
    // high fails. Boxes that just touch have an overlap of zero.
    const QRectF bounds(0, 0, l.width, l.height);
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        QVERIFY2(bounds.adjusted(-0.5, -0.5, 0.5, 0.5).contains(boxes[i].rect), qPrintable(boxes[i].what));
        for (qsizetype j = i + 1; j < boxes.size(); ++j) {
            const QRectF overlap = boxes[i].rect.intersected(boxes[j].rect);
            QVERIFY2(overlap.width() <= 0.5 || overlap.height() <= 0.5,
                     qPrintable(boxes[i].what + QStringLiteral(" / ") + boxes[j].what));
        }
    }
}

// Asserts that the sheets could be saved and nothing about how they look.
void TestSequenceView::sheets()
{
    QVERIFY(testsupport::saveDiagramSheets(samples(), QStringLiteral("qel_mermaid_sequence_sheet")));
}

void TestSequenceView::manyMessages()
{
    QString source = QStringLiteral("sequenceDiagram\nparticipant A\nparticipant B\nparticipant C\nparticipant D\n");
    const char *const arrows[] = {"->>", "-->>", "-x", "--)", "->"};
    // The pairs repeat every four messages: A to B, B to A, C to D, D to C. Sender and receiver
    // are never the same, since i and 7i + 1 differ by an odd number. With five arrows in
    // rotation, every pair meets every arrow within 20 messages.
    for (int i = 0; i < 2000; ++i)
        source += QStringLiteral("%1%2%3: message %4\n")
                      .arg(QChar(u'A' + i % 4))
                      .arg(QLatin1String(arrows[i % 5]))
                      .arg(QChar(u'A' + (i * 7 + 1) % 4))
                      .arg(i);
    const auto shown = showDiagram(source, QelMermaidTheme::light(), 700);
    const QList<QelMermaidError> &errors = shown->errors;
    QelMermaidView *view = shown->view.get();
    QVERIFY(errors.isEmpty());
    const SequenceLayoutModel &l = layoutOf(*view->repaintBoundary()->drawing());
    QCOMPARE(l.messages.size(), 2000);
    // At more than 40 pixels a message, the lifelines are over 80000 long. With one operation per
    // dash, at 5 on and 3 off, that would be 10000 for a lifeline and 40000 for the four, far past
    // the bound below. A line, a head and a label per message come to about 6000.
    QVERIFY(l.height > 2000 * 40);
    // One operation per lifeline however long it is: the painter dashes it.
    QVERIFY(view->repaintBoundary()->drawing()->ops.size() < size_t(20000));
    // Painting is tested too, as grab() draws the widget into a pixmap.
    QVERIFY(!view->grab().isNull());
}

void TestSequenceView::manyParticipants()
{
    QString source = QStringLiteral("sequenceDiagram\n");
    // A single arg(i) fills both places marked %1, so the alias carries the same number as the
    // name.
    for (int i = 0; i < 200; ++i)
        source += QStringLiteral("participant P%1 as 参与者 %1\n").arg(i);
    // Stops at 198 so that the last receiver is P199. One more round would name P200, which is not
    // declared and would be added as participant 201.
    for (int i = 0; i < 199; ++i)
        source += QStringLiteral("P%1->>P%2: 第 %1 步\n").arg(i).arg(i + 1);
    source += QStringLiteral("Note over P0,P199: 从头到尾\n");
    const auto shown = showDiagram(source, QelMermaidTheme::dark(), 360);
    const QList<QelMermaidError> &errors = shown->errors;
    QelMermaidView *view = shown->view.get();
    QVERIFY(errors.isEmpty());
    const SequenceLayoutModel &l = layoutOf(*view->repaintBoundary()->drawing());
    QCOMPARE(l.participants.size(), 200);
    // The view is 360 wide, but the layout must keep at least 140 per participant, 28000 in total,
    // and not squeeze the columns to fit. The note must reach past the first and the last
    // lifeline.
    QVERIFY(l.width >= 200 * 140);
    QVERIFY(l.notes[0].rect.left() < l.participants[0].centerX);
    QVERIFY(l.notes[0].rect.right() > l.participants[199].centerX);
}

// Builds depth blocks inside one another, loop at even levels and alt at odd ones. Both ways
// through the nest have a message per level, so no block is empty: nested(2) gives start, in 0, in
// 1, out, out. In general that is 1 + 2 * depth messages.
static QString nested(int depth)
{
    QString s = QStringLiteral("sequenceDiagram\nA->>B: start\n");
    for (int i = 0; i < depth; ++i)
        s += QStringLiteral("%1 level %2\nA->>B: in %2\n").arg(QLatin1String(i % 2 ? "alt" : "loop")).arg(i);
    for (int i = 0; i < depth; ++i)
        s += QStringLiteral("B-->>A: out\nend\n");
    return s;
}

// Tests both sides of the limit: 50 levels render, with nested blocks listed flat in the layout,
// and 51 fail. The second result is a temporary that is gone after its statement, so its errors
// are copied into a list and not bound by reference.
void TestSequenceView::deepBlocks()
{
    const auto deepest = showDiagram(nested(50), QelMermaidTheme::light(), 700);
    QVERIFY(deepest->errors.isEmpty());
    QCOMPARE(layoutOf(*deepest->view->repaintBoundary()->drawing()).blocks.size(), 50);
    // One more level fails with the engine's nesting error, reported as a render failure.
    const QList<QelMermaidError> errors = showDiagram(nested(51), QelMermaidTheme::light(), 700)->errors;
    QVERIFY(!errors.isEmpty());
    QCOMPARE(errors.first().type, QelMermaidErrorType::renderFailed);
    QCOMPARE(errors.first().message, QStringLiteral("Failed to render diagram: Diagram is nested deeper than 50 levels"));
}

void TestSequenceView::largestSource()
{
    // As many messages as fit in the largest accepted source, in ten participants and many blocks.
    QString source = QStringLiteral("sequenceDiagram\n");
    // The margin of 64 exceeds what one round can add: a message plus either a loop line or an end
    // comes to about 30 characters, so the source cannot pass the maximum. Batches of 50 close
    // before the next one opens, which keeps the nesting at one level however many there are.
    for (int i = 0; source.size() < DiagramPipelineBase::maxSourceLength - 64; ++i) {
        if (i % 50 == 0)
            source += QStringLiteral("loop batch %1\n").arg(i / 50);
        // Receivers are three places further on, wrapping at ten: P0 to P3, P8 to P1. No message
        // goes back to its sender, and the arrows run both ways across several columns.
        source += QStringLiteral("P%1->>P%2: m%3\n").arg(i % 10).arg((i + 3) % 10).arg(i);
        if (i % 50 == 49)
            source += QStringLiteral("end\n");
    }
    QVERIFY(source.size() <= DiagramPipelineBase::maxSourceLength);
    const auto shown = showDiagram(source, QelMermaidTheme::light(), 700);
    QVERIFY(shown->errors.isEmpty());
    QVERIFY(layoutOf(*shown->view->repaintBoundary()->drawing()).messages.size() > 5000);
    // One long line of dashes and arrows, and a line that is all one note.
    for (const QString &line :
         {QStringLiteral("A") + QStringLiteral("-").repeated(50000) + QStringLiteral("->>B: x"),
          QStringLiteral("Note over ") + QString(90000, QLatin1Char('A')) + QStringLiteral(": x")}) {
        // What these lines are parsed as is left open; they must render without an error. Such
        // long runs of one character are where a backtracking pattern would become very slow or
        // run out of stack.
        QVERIFY(showDiagram(QStringLiteral("sequenceDiagram\n") + line, QelMermaidTheme::light(), 700)->errors.isEmpty());
    }
}

SOLVANE_TEST_MAIN(TestSequenceView)
#include "tst_sequence_view.moc"
