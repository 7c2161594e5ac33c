#include "solvane_base/resident_pages.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace residentpages {

namespace {

struct _Mapping {
    quintptr start = 0;
    quintptr end = 0;
    bool readOnly = false;
    bool shared = false;
    qint64 rss = 0;
    qint64 privateCopies = 0;
};

qint64 _kib(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    QByteArrayView value = line.sliced(colon + 1).trimmed();
    const qsizetype space = value.indexOf(' ');
    if (space >= 0)
        value = value.first(space);
    return value.toLongLong() * 1024;
}

// The mappings of matching files that hold only clean file pages: not writable, and shared or
// without an anonymous (copied-on-write) page. A private mapping made read-only after it was
// written (a library's relocated data) has such pages, which a release would turn back into
// the file's bytes.
QList<_Mapping> _candidates(const std::function<bool(QByteArrayView)> &match)
{
    QList<_Mapping> found;
#ifdef Q_OS_LINUX
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return found;
    // The file's size reads as 0: read until its end.
    const QByteArray all = smaps.readAll();
    _Mapping current;
    bool matching = false;
    const auto finish = [&] {
        if (matching && current.readOnly && (current.shared || current.privateCopies == 0) && current.rss > 0)
            found.append(current);
        matching = false;
    };
    for (qsizetype from = 0, to = 0; from < all.size(); from = to + 1) {
        to = all.indexOf('\n', from);
        if (to < 0)
            to = all.size();
        const QByteArrayView line = QByteArrayView(all).sliced(from, to - from);
        if (line.isEmpty())
            continue;
        const char first = line.front();
        const bool header = (first >= '0' && first <= '9') || (first >= 'a' && first <= 'f');
        if (header && line.indexOf('-') > 0 && !line.endsWith(" kB")) {
            finish();
            // start-end perms offset device inode path
            const qsizetype dash = line.indexOf('-');
            const qsizetype space = line.indexOf(' ');
            if (space < dash)
                continue;
            bool ok = false;
            current = {};
            current.start = quintptr(line.first(dash).toULongLong(&ok, 16));
            current.end = ok ? quintptr(line.sliced(dash + 1, space - dash - 1).toULongLong(&ok, 16)) : 0;
            const QByteArrayView perms = line.sliced(space + 1, std::min<qsizetype>(4, line.size() - space - 1));
            if (!ok || perms.size() < 4)
                continue;
            current.readOnly = perms[1] != 'w';
            current.shared = perms[3] == 's';
            // The path starts after the inode field, past its padding.
            qsizetype at = space + 1;
            for (int field = 0; field < 4 && at >= 0; ++field) {
                at = line.indexOf(' ', at);
                while (at >= 0 && at < line.size() && line[at] == ' ')
                    ++at;
            }
            const QByteArrayView path = at > 0 && at < line.size() ? line.sliced(at) : QByteArrayView();
            matching = path.startsWith('/') && match(path);
        } else if (matching) {
            if (line.startsWith("Rss:"))
                current.rss = _kib(line);
            else if (line.startsWith("Anonymous:"))
                current.privateCopies = _kib(line);
        }
    }
    finish();
#else
    Q_UNUSED(match);
#endif
    return found;
}

} // namespace

qint64 release(const std::function<bool(QByteArrayView path)> &match)
{
    qint64 released = 0;
#ifdef Q_OS_LINUX
    for (const _Mapping &m : _candidates(match)) {
        // Such a mapping cannot gain a private page before this call: it is not writable.
        if (madvise(reinterpret_cast<void *>(m.start), m.end - m.start, MADV_DONTNEED) == 0)
            released += m.rss;
    }
#else
    Q_UNUSED(match);
#endif
    return released;
}

qint64 resident(const std::function<bool(QByteArrayView path)> &match)
{
    qint64 total = 0;
    for (const _Mapping &m : _candidates(match))
        total += m.rss;
    return total;
}

bool isFontFile(QByteArrayView path)
{
    static constexpr const char *kEndings[] = {".ttf", ".otf", ".ttc", ".otc", ".pfb", ".pfa"};
    for (const char *ending : kEndings) {
        const QByteArrayView e(ending);
        if (path.size() > e.size() && path.last(e.size()).compare(e, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace residentpages
