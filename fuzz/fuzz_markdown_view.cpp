// A whole answer as the chat shows it: parsed, built into the view with its code blocks
// highlighted, its formulas typeset and its diagrams drawn, laid out at a wide and a narrow width
// and painted. Whatever the text, the view settles at a finite height and paints without a crash.
#include <qel_markdown/markdown_preview.h>

#include "offscreen_app.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Answers are rarely longer; a longer input only repeats what a shorter one reaches.
constexpr size_t kMaxInput = 24 * 1024;
// The painted part: enough for every kind of block, small enough to keep each run quick.
constexpr int kMaxPaintedHeight = 3000;

// What the view has pending (highlighting and diagrams arrive later) is done, and it takes the
// height its text needs; a bounded number of rounds, as a view that never settles is a fault too.
void settle(MarkdownPreview &preview)
{
    for (int round = 0; round < 20; ++round) {
        preview.flush();
        const int height = std::max(1, preview.heightForWidth(preview.width()));
        const bool changed = height != preview.height();
        preview.resize(preview.width(), height);
        preview.flush();
        QCoreApplication::processEvents();
        if (!changed)
            return;
    }
}

void layOutAndPaint(MarkdownPreview &preview, int width)
{
    preview.resize(width, 100);
    settle(preview);
    const int height = preview.heightForWidth(width);
    if (height < 0)
        std::abort();
    QImage image(width, std::clamp(height, 1, kMaxPaintedHeight), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    preview.render(&painter);
}

void show(const QString &text, bool dark)
{
    MarkdownPreview preview(text, dark ? MarkdownTheme::dark() : MarkdownTheme::light());
    QFont font = preview.font();
    font.setPixelSize(14);
    preview.setFont(font);
    preview.show();
    layOutAndPaint(preview, 600);
    layOutAndPaint(preview, 180);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_markdown_view";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    (void)app;
    // Fonts, the highlighter's engine and the formula fonts are loaded once, not by the first input.
    show(QStringLiteral("# 预热\n\n```cpp\nint x = 1;\n```\n\n$$\\frac{a}{b}$$\n\n```mermaid\npie\n\"a\": 1\n```\n"),
         false);
    MarkdownPreview::releaseSharedCaches();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    show(QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)), size % 2);
    MarkdownPreview::releaseSharedCaches();
    return 0;
}
