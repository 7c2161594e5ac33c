#include "controls/app_icon.h"

#include <QCache>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <utility>

// The assets live in the GUI library, a static one: nothing else would pull them in.
static void initAppAssets() { Q_INIT_RESOURCE(assets); }

static void _ensureAssets()
{
    static const bool done = (initAppAssets(), true);
    Q_UNUSED(done);
}

namespace {

// Stand-ins for the icon font's glyphs: code point -> Material name (filled style).
constexpr std::pair<char32_t, const char *> kIconfont[] = {
    {0xE602, "edit_note"},           // write a file
    {0xE606, "file_upload"},         // export
    {0xE60E, "add_photo_alternate"}, // add a picture
    {0xE614, "build"},               // tool call
    {0xE61F, "language"},            // web search
    {0xE673, "delete"},              // delete
    {0xE679, "question_answer"},     // ask mode
    {0xE692, "info"},                // file information
    {0xE695, "note_add"},            // create a file
    {0xE69A, "content_paste"},       // paste and import
    {0xE6A1, "psychology"},          // skill
    {0xE6A4, "content_copy"},        // copy
    {0xE6A6, "delete_outline"},      // delete a file
    {0xE6B3, "edit"},                // edit
    {0xE6BF, "file_download"},       // import
    {0xE6C0, "create_new_folder"},   // create a folder
    {0xE6C1, "extension"},           // any other tool
    {0xE6DC, "travel_explore"},      // web search switch
    {0xE6EB, "terminal"},            // shell command
    {0xE6F0, "hub"},                 // MCP servers
    {0xE730, "folder_open"},         // list a folder
    {0xE7F9, "description"},         // read a file
    {0xEC4C, "search"},              // search files
};

QSvgRenderer *_renderer(const QString &path)
{
    // A handful of small files, parsed once and kept for the process (never torn down after the
    // application object is gone).
    static auto *renderers = new QHash<QString, QSvgRenderer *>;
    auto it = renderers->find(path);
    if (it == renderers->end())
        it = renderers->insert(path, new QSvgRenderer(path));
    return it.value();
}

} // namespace

AppIcon::AppIcon(QString path) : _path(std::move(path)) { _ensureAssets(); }

AppIcon AppIcon::material(const QString &name, Style style)
{
    return AppIcon(QStringLiteral(":/assets/icons/%1/%2.svg")
                       .arg(style == Style::outlined ? QStringLiteral("outlined") : QStringLiteral("filled"), name));
}

AppIcon AppIcon::iconfont(char32_t codePoint)
{
    for (const auto &[code, name] : kIconfont)
        if (code == codePoint)
            return material(QString::fromLatin1(name));
    return {};
}

AppIcon AppIcon::fromResource(const QString &path) { return AppIcon(path); }

void AppIcon::paint(QPainter *painter, const QRectF &rect, std::optional<QColor> tint) const
{
    if (isNull() || rect.isEmpty())
        return;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize px(int(std::ceil(rect.width())), int(std::ceil(rect.height())));
    const QPixmap pm = pixmap(std::max(px.width(), px.height()), tint, dpr);
    painter->drawPixmap(rect, pm, QRectF(QPointF(0, 0), pm.size()));
}

QPixmap AppIcon::pixmap(int size, std::optional<QColor> tint, qreal devicePixelRatio) const
{
    if (isNull() || size <= 0)
        return {};
    static auto *cache = new QCache<QString, QPixmap>(512);
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(_path)
                            .arg(size)
                            .arg(devicePixelRatio)
                            .arg(tint ? tint->name(QColor::HexArgb) : QStringLiteral("-"));
    if (QPixmap *hit = cache->object(key))
        return *hit;
    const int px = int(std::ceil(size * devicePixelRatio));
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer *renderer = _renderer(_path);
        // Keep the drawing's aspect: centred in the square.
        QSizeF box = renderer->viewBoxF().size();
        if (box.isEmpty())
            box = QSizeF(1, 1);
        box.scale(px, px, Qt::KeepAspectRatio);
        renderer->render(&p, QRectF(QPointF((px - box.width()) / 2, (px - box.height()) / 2), box));
        if (tint) {
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(image.rect(), *tint);
        }
    }
    auto *pm = new QPixmap(QPixmap::fromImage(std::move(image)));
    pm->setDevicePixelRatio(devicePixelRatio);
    const QPixmap out = *pm;
    cache->insert(key, pm);
    return out;
}

QIcon AppIcon::toIcon(const QColor &tint, int size) const
{
    QIcon icon;
    icon.addPixmap(pixmap(size, tint, 1.0));
    icon.addPixmap(pixmap(size, tint, 2.0));
    return icon;
}
