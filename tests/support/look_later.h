#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace testsupport {

// Looks at a condition once, `ms` after it is made, as a timer of the event loop. Timers fire in
// the order they fall due, however late a loaded machine runs them, so a look made before the
// code under test starts a longer timer of its own always comes before that one: "not yet at
// 400 ms" or "done by 2.5 s" hold without reading the wall clock.
class LookLater {
public:
    LookLater(int ms, std::function<bool()> condition) : _condition(std::move(condition))
    {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            _looked = true;
            _held = _condition();
        });
        _timer.start(ms);
    }

    // Whether the look has happened, and what it saw.
    bool looked() const { return _looked; }
    bool held() const { return _held; }

private:
    std::function<bool()> _condition;
    QTimer _timer;
    bool _looked = false;
    bool _held = false;
};

} // namespace testsupport
