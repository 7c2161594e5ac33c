#pragma once

// What the children of bench_first_frame share, the app and the bare window alike: the report
// lines on standard output and the probe that sees the first frame.
#include <QByteArray>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include <unistd.h>

namespace firstframe {

inline qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

inline void say(const QByteArray &line)
{
    fputs(line.constData(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// Says "frame" once the first paint pass of the window's widgets has finished, then runs `then`;
// with FIRST_FRAME_EXIT set it ends the process there instead, so that a profiler run under
// callgrind counts the start alone.
class FirstFrameProbe : public QObject {
public:
    explicit FirstFrameProbe(std::function<void()> then) : _then(std::move(then)) {}

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            _seen = true;
            QTimer::singleShot(0, [this] {
                say("frame");
                if (std::getenv("FIRST_FRAME_EXIT"))
                    _exit(0);
                _then();
            });
        }
        return false;
    }

private:
    bool _seen = false;
    std::function<void()> _then;
};

} // namespace firstframe
