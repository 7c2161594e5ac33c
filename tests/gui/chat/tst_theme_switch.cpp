/*
 * Checks on pixels grabbed from a window that chat answers are drawn in the colours of the theme
 * in force, whether they were built in it or switched to it later. makeRig saves a conversation,
 * loads it through a ChatProvider and lays it out in a ChatPanel. The tests then find blocks by
 * class name with shown, cut them out with grabOf and judge the image by its commonest colour, its
 * contrast and its saturation. The theme is one shared instance, so a test sets the mode and lets
 * it settle before it makes its rig, and cleanup puts it back to light.
 */
#include "test_main.h"

#include "await_future.h"
#include "controllers/chat_provider.h"
#include "controllers/settings_provider.h"
#include "screenshot.h"
#include "services/conversation_service.h"
#include "theme/app_theme.h"
#include "widget_test_util.h"
#include "chat/chat_panel.h"
#include "chat/message_bubble.h"
#include "chat/message_list_view.h"

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <cmath>
#include <map>

using namespace testsupport;

namespace {

// Relative luminance as WCAG defines it: each channel is scaled to 0..1, made linear and weighted
// by how bright the eye finds it. The weights add up to 1, so black gives 0 and white gives 1.
double _luminance(const QColor &c)
{
    const auto channel = [](double v) {
        v /= 255.0;
        // The sRGB curve is a straight line near black and a power curve above it, so the two
        // ranges need their own formula.
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// The WCAG contrast ratio, from 1 for equal colours to 21 for black and white, (1 + 0.05) / (0 +
// 0.05). Sorting the two luminances makes the order of the arguments irrelevant.
double contrast(const QColor &a, const QColor &b)
{
    const double la = _luminance(a), lb = _luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The commonest colour of an area (its background).
QColor backgroundOf(const QImage &image)
{
    // The alpha bits are set to opaque in the key, so pixels that differ only in alpha count as
    // one colour.
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    // The map runs in ascending colour value and only a greater count replaces the best, so of two
    // equally common colours the one with the lower value wins. An image without pixels gives
    // black.
    QRgb best = 0;
    int most = -1;
    for (const auto &[rgb, n] : counts)
        if (n > most)
            best = rgb, most = n;
    return QColor::fromRgb(best);
}

// The best contrast any pixel of the area has with its background: the ink of its text and lines.
double inkContrast(const QImage &area)
{
    const QColor background = backgroundOf(area);
    // Starts at 1, the ratio of two equal colours, so an area of a single colour gives exactly 1.
    // One pixel is enough to decide the result, so the area passed in must hold nothing but the
    // thing under test.
    double best = 1;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            best = std::max(best, contrast(area.pixelColor(x, y), background));
    return best;
}

// Some ink in a colour of its own (a highlighted token), not a grey.
bool hasColouredInk(const QImage &area)
{
    const QColor background = backgroundOf(area);
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x) {
            // Saturation runs from 0 to 255 and is 0 for greys. Contrast is asked for as well,
            // because a very dark colour can be highly saturated and still not stand out from a
            // dark background.
            const QColor c = area.pixelColor(x, y);
            if (c.hsvSaturation() > 90 && contrast(c, background) > 2.5)
                return true;
        }
    return false;
}

// The message is marked done here; a test that needs a failed one overwrites the status
// afterwards.
ChatMessagePtr message(MessageRole role, const QString &text)
{
    auto m = makeMessage(role, text);
    m->status = MessageStatus::done;
    return m;
}

// This fence names no language while the one in kCode names cpp, so only the second is expected to
// show coloured tokens.
const QString kPlainCode = QStringLiteral("Plain code:\n\n```\nplain text without a language\nsecond plain line\n```\n");
const QString kCode = QStringLiteral("Code:\n\n```cpp\nint answer = compute(42); // the answer\nreturn answer;\n```\n");
const QString kTable = QStringLiteral("| Name | Value |\n|------|-------|\n| alpha | 1 |\n| beta | 2 |\n");
const QString kFormula = QStringLiteral("$$\\frac{a+b}{c} = \\sqrt{x^2 + y^2}$$\n");
// Forty times ten characters make one line of 400 without a space, far wider than the 900 px
// window it is shown in, so the block has to scroll sideways.
const QString kWideCode = QStringLiteral("```\n") + QStringLiteral("wide_line_").repeated(40) + QStringLiteral("\n```\n");
// join puts bars only between the six cells, so the outer bars of the row are added by hand.
const QString kWideTable = QStringLiteral("| a | b | c | d | e | f |\n|---|---|---|---|---|---|\n| ") +
                           QStringList(6, QStringLiteral("a long cell that wants room")).join(QStringLiteral(" | ")) +
                           QStringLiteral(" |\n");
// Nine nodes laid out from left to right, to be wider than the window; kDiagram is the short
// counterpart with three.
const QString kWideDiagram =
    QStringLiteral("```mermaid\ngraph LR\n  N0[Node zero] --> N1[Node one] --> N2[Node two] --> N3[Node three] --> "
                   "N4[Node four] --> N5[Node five] --> N6[Node six] --> N7[Node seven] --> N8[Node eight]\n```\n");
const QString kDiagram = QStringLiteral("```mermaid\ngraph LR\n  A[Start] --> B[Middle] --> C[End]\n```\n");

} // namespace

// The settings provider is made once and shared by the rigs of all tests; the window, the panel
// and the chat provider belong to the rig of a single test.
class TestThemeSwitch : public QObject {
    Q_OBJECT

    std::shared_ptr<SettingsProvider> _settings;

    // Members are destroyed in reverse order, so host goes before chat, which the panel holds as a
    // raw pointer. Keep chat declared first. Rig itself does not delete panel.
    struct Rig {
        std::unique_ptr<ChatProvider> chat;
        std::unique_ptr<widgettest::OverlayHost> host;
        ChatPanel *panel = nullptr;
    };

    // Builds a window that shows the given answers, each after a user message of its own, followed
    // by the messages in `more`. Five answers thus make ten messages. The caller must keep the
    // returned rig alive as long as it uses the window or the panel.
    std::unique_ptr<Rig> makeRig(const QStringList &answers, QSize size, const QList<ChatMessagePtr> &more = {})
    {
        auto rig = std::make_unique<Rig>();
        rig->chat = std::make_unique<ChatProvider>();
        // The mode is stored before the provider is given the settings, and it is the same mode
        // the conversation below is created with.
        awaitFuture(_settings->setConversationMode(ConversationMode::ask));
        rig->chat->onSettingsChanged(_settings);
        rig->panel = new ChatPanel(rig->chat.get(), _settings, nullptr);
        rig->host = std::make_unique<widgettest::OverlayHost>(size, rig->panel);
        // With the palette set and the background filled, a widget that paints no background of
        // its own shows the theme's colour in a grab of the window.
        AppTheme::instance().applyPalette(rig->host->window.get());
        rig->host->window->setAutoFillBackground(true);
        Conversation conversation(ConversationMode::ask);
        for (const QString &answer : answers) {
            conversation.messages.append(message(MessageRole::user, QStringLiteral("show me")));
            conversation.messages.append(message(MessageRole::assistant, answer));
        }
        conversation.messages.append(more);
        // Saving has to be finished before loading, because loadChat is given nothing but the id.
        awaitFuture(ConversationService::instance().saveConversation(conversation));
        awaitFuture(rig->chat->loadChat(conversation.id));
        rig->panel->messageList()->layoutNow();
        return rig;
    }

    // Lets a theme change finish: a grab taken during the animation could catch colours between
    // the two themes. The further 120 ms keep the event loop running for the repaints and other
    // late work that follow.
    static void settle()
    {
        QTRY_VERIFY(!AppTheme::instance().isAnimating());
        QTest::qWait(120);
    }

    // The widgets of a class inside the panel that are on screen.
    static QList<QWidget *> shown(QWidget *root, const char *className)
    {
        // The class name must match exactly, so a subclass with a meta object of its own is not
        // found. isVisible leaves out hidden widgets, but it still counts those that are covered
        // or scrolled out of view.
        QList<QWidget *> out;
        for (QWidget *w : root->findChildren<QWidget *>())
            if (w->isVisible() && QLatin1String(w->metaObject()->className()) == QLatin1String(className))
                out.append(w);
        return out;
    }

    // Grabs through the window rather than from the widget, so that whatever lies behind a
    // transparent widget is in the picture too. `local` is in the widget's own coordinates, and a
    // null rectangle stands for the whole widget. RGB32 drops the alpha channel.
    static QImage grabOf(QWidget *window, QWidget *w, QRect local = {})
    {
        const QRect r = local.isNull() ? w->rect() : local;
        return window->grab(QRect(w->mapTo(window, r.topLeft()), r.size()))
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

private slots:
    void initTestCase() { _settings = awaitFuture(SettingsProvider::create()); }

    // Runs after each data row, failed ones included, so a dark row does not hand its theme on to
    // the next test.
    void cleanup() { AppTheme::instance().setMode(ThemeMode::light); }

    // Every view takes the new theme's colours: code (with and without a language), tables,
    // formulas and diagrams keep their ink readable on their background, both ways.
    void everyViewRestyles_data()
    {
        QTest::addColumn<bool>("toDark");
        QTest::newRow("light to dark") << true;
        QTest::newRow("dark to light") << false;
    }
    void everyViewRestyles()
    {
        QFETCH(bool, toDark);
        // Starts in the opposite theme, so the widgets are built with its colours and the later
        // switch has to restyle them in place.
        AppTheme::instance().setMode(toDark ? ThemeMode::light : ThemeMode::dark);
        settle();
        // All five answers must have their widgets at the same time, as the counts below expect
        // two code blocks, one table and one diagram. The window is tall for that.
        auto rig = makeRig({kPlainCode, kCode, kTable, kFormula, kDiagram}, QSize(1000, 2400));
        settle();
        QWidget *window = rig->host->window.get();
        // The language's colours are on before the switch and come again after it.
        const auto highlighted = [&] {
            // One block with coloured ink is enough, as the plain one never gets any. The blocks
            // are looked up again at each poll, so no pointer is kept across the theme switch.
            for (QWidget *code : shown(window, "CodeBlockWidget"))
                if (hasColouredInk(grabOf(window, code->findChild<QAbstractScrollArea *>()->viewport())))
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(highlighted(), 20000);
        AppTheme::instance().setMode(toDark ? ThemeMode::dark : ThemeMode::light);
        settle();
        // Without this second wait the grabs below could be taken before the tokens have their new
        // colours.
        QTRY_VERIFY_WITH_TIMEOUT(highlighted(), 20000);
        saveScreenshot(window, QStringLiteral("theme_switch_to_%1").arg(toDark ? "dark" : "light"));

        const QList<QWidget *> codes = shown(window, "CodeBlockWidget");
        QCOMPARE(codes.size(), 2);
        for (QWidget *code : codes) {
            auto *view = code->findChild<QAbstractScrollArea *>();
            QVERIFY(view);
            const QImage area = grabOf(window, view->viewport());
            const QColor background = backgroundOf(area);
            // Compared exactly, because contrast alone would not notice a view left in the old
            // theme: its old ink is still readable on its old background.
            QCOMPARE(background.rgb(), QColor::fromRgba(toDark ? 0xFF1E1E1E : 0xFFF6F8FA).rgb());
            QVERIFY2(inkContrast(area) > 4.5, qPrintable(QString::number(inkContrast(area))));
        }
        const QList<QWidget *> tables = shown(window, "TableWidget");
        QCOMPARE(tables.size(), 1);
        QVERIFY2(inkContrast(grabOf(window, tables[0])) > 4.5,
                 qPrintable(QString::number(inkContrast(grabOf(window, tables[0])))));
        const QList<QWidget *> diagrams = shown(window, "MermaidBlockWidget");
        QCOMPARE(diagrams.size(), 1);
        // Lines and shapes are held to a lower limit than the 4.5 asked of text.
        QVERIFY2(inkContrast(grabOf(window, diagrams[0])) > 3,
                 qPrintable(QString::number(inkContrast(grabOf(window, diagrams[0])))));
        // The formula's answer holds nothing else.
        MessageBubble *formula = nullptr;
        // The bubble is found by its message text, since there is no block class to look up for a
        // formula.
        for (QWidget *w : shown(window, "MessageBubble"))
            if (static_cast<MessageBubble *>(w)->message().content == kFormula)
                formula = static_cast<MessageBubble *>(w);
        QVERIFY(formula && formula->markdownView());
        const QImage formulaArea = grabOf(window, formula->markdownView());
        QVERIFY2(inkContrast(formulaArea) > 4.5, qPrintable(QString::number(inkContrast(formulaArea))));
    }

    // The error card's hint, and the scroll bars of wide code, tables and diagrams, in the
    // theme's colours whether the answer was made in it or before a switch; a wide diagram, like
    // the others, opens at its left end.
    void wideBlocksAndTheErrorCard_data()
    {
        // The four rows combine both themes with both ways of getting there: built in the theme,
        // or built in the other one and switched.
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("switched");
        QTest::newRow("made dark") << true << false;
        QTest::newRow("switched to dark") << true << true;
        QTest::newRow("made light") << false << false;
        QTest::newRow("switched to light") << false << true;
    }
    void wideBlocksAndTheErrorCard()
    {
        QFETCH(bool, dark);
        QFETCH(bool, switched);
        const ThemeMode target = dark ? ThemeMode::dark : ThemeMode::light;
        const ThemeMode other = dark ? ThemeMode::light : ThemeMode::dark;
        AppTheme::instance().setMode(switched ? other : target);
        settle();
        auto failed = message(MessageRole::assistant, QString());
        // message() has set the status to done, so it is overwritten here. The text is empty,
        // which leaves the error fields as all there is to show.
        failed->status = MessageStatus::error;
        failed->errorType = ErrorType::network;
        failed->errorMessage = QStringLiteral("connection refused");
        auto rig = makeRig({kWideCode, kWideTable, kWideDiagram}, QSize(900, 1600),
                           {message(MessageRole::user, QStringLiteral("hi")), failed});
        settle();
        QWidget *window = rig->host->window.get();
        // Switching comes after the rig is built, so the existing scroll bars and the existing
        // error card have to change their colours.
        if (switched) {
            AppTheme::instance().setMode(target);
            settle();
        }
        saveScreenshot(
            window,
            QStringLiteral("theme_wide_blocks_%1_%2").arg(dark ? "dark" : "light", switched ? "switched" : "made"));
        QList<QScrollBar *> bars;
        for (QScrollBar *bar : window->findChildren<QScrollBar *>())
            if (bar->isVisible() && bar->orientation() == Qt::Horizontal)
                bars.append(bar);
        // One bar each for the code, the table and the diagram. A visible horizontal bar anywhere
        // else in the window would fail this as well.
        QCOMPARE(bars.size(), 3);
        for (QScrollBar *bar : bars) {
            // Qt puts a scroll area's bar into a container widget, so the scroll area is two
            // parents up. Its class name tells in a failure message which block was meant.
            const QString where = QLatin1String(bar->parentWidget()->parentWidget()->metaObject()->className());
            QVERIFY(bar->maximum() > 0);
            QCOMPARE(bar->value(), 0);
            // The bar shows the block's background, its thumb stands out from it at the left.
            const QImage area = grabOf(window, bar);
            const QColor background = backgroundOf(area);
            // Lightness runs from 0 to 255, and the range between 90 and 200 fails in both themes,
            // so a half-changed colour does not pass.
            QVERIFY2(dark ? background.lightness() < 90 : background.lightness() > 200, qPrintable(where));
            QVERIFY2(inkContrast(area) > 1.8, qPrintable(where + QString::number(inkContrast(area))));
            // Along its middle, clear of the card's rounded corners.
            int left = area.width(), right = -1;
            // Finds the first and the last column that stand out from the background. If none
            // does, left stays at the full width and the check below fails.
            for (int x = 4; x < area.width() - 4; ++x)
                if (contrast(area.pixelColor(x, area.height() / 2), background) > 1.3) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            // The part of the content that is in view, which is also the thumb's part of the bar.
            // With 800 px in view of 3200, the maximum is 2400 and the share 800 / 3200 = 0.25, so
            // the thumb must end within the first quarter plus 12 px.
            const double share = double(bar->pageStep()) / (bar->maximum() + bar->pageStep());
            QVERIFY2(left <= 8 && right < area.width() * share + 12,
                     qPrintable(where + QStringLiteral(": thumb %1 to %2 of %3").arg(left).arg(right).arg(area.width())));
        }
        // The hint under the error's title reads on the card.
        QWidget *hint = window->findChild<QWidget *>(QStringLiteral("errorHint"));
        QVERIFY(hint && hint->isVisible());
        const QImage hintArea = grabOf(window, hint);
        QVERIFY2(inkContrast(hintArea) > 4.5, qPrintable(QString::number(inkContrast(hintArea))));
    }

    // Sheets to look at: answers of every kind, an error and emoji, narrow and wide, both themes.
    void sheets_data()
    {
        // Four rows, named "480 light" to "1400 dark". The test only saves pictures such as
        // theme_sheet_480_dark and compares nothing in them.
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("dark");
        for (int w : {480, 1400})
            for (bool dark : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(w).arg(dark ? "dark" : "light"))) << w << dark;
    }
    void sheets()
    {
        QFETCH(int, width);
        QFETCH(bool, dark);
        AppTheme::instance().setMode(dark ? ThemeMode::dark : ThemeMode::light);
        settle();
        auto failed = message(MessageRole::assistant, QString());
        failed->status = MessageStatus::error;
        failed->errorType = ErrorType::network;
        failed->errorMessage = QStringLiteral("connection refused");
        // The first two answers join several blocks into one message, so the pictures also show
        // the spacing between blocks of different kinds.
        auto rig = makeRig({kCode + kTable + kFormula, kWideCode + kWideTable, kWideDiagram,
                            QStringLiteral("Emoji \U0001F60A\U0001F680 in text, and `code \U0001F600`.")},
                           QSize(width, 2600), {message(MessageRole::user, QStringLiteral("hi \U0001F44B")), failed});
        settle();
        saveScreenshot(rig->host->window.get(),
                       QStringLiteral("theme_sheet_%1_%2").arg(width).arg(dark ? "dark" : "light"));
    }
};

// The include below is needed because a class with Q_OBJECT is defined in a .cpp file, so its
// generated code has to be compiled together with it.
SOLVANE_TEST_MAIN(TestThemeSwitch)
#include "tst_theme_switch.moc"
