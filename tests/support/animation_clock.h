#pragma once

#include <QAnimationDriver>
#include <QCoreApplication>

namespace testsupport {

// Animation time that moves only when the test says so. While one lives, every animation of the
// process advances by step() instead of by the wall clock, so a test looks at an animation's
// middle or end without sleeping into it, however loaded the machine is.
class ManualAnimationClock : public QAnimationDriver {
public:
    ManualAnimationClock() { install(); }
    ~ManualAnimationClock() override { uninstall(); }
    ManualAnimationClock(const ManualAnimationClock &) = delete;
    ManualAnimationClock &operator=(const ManualAnimationClock &) = delete;

    // Counted from the driver's start, as the animation timer expects: time stepped while no
    // animation ran is not owed to the next one.
    qint64 elapsed() const override { return _ms - _startMs; }

    void start() override
    {
        _startMs = _ms;
        QAnimationDriver::start();
    }

    // Lets animations started since the last step join, then moves their time on by `ms`. An
    // animation joins in two queued hops (its timer, then the driver), hence two passes.
    void step(int ms)
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        _ms += ms;
        advanceAnimation();
    }

    // Steps a frame (16 ms) at a time until `done` holds, for at most `maxMs` of animation time;
    // whether it held.
    template <class Condition> bool stepUntil(Condition done, int maxMs = 5000)
    {
        for (int t = 0; !done(); t += 16) {
            if (t >= maxMs)
                return false;
            step(16);
        }
        return true;
    }

private:
    qint64 _ms = 0;
    qint64 _startMs = 0;
};

} // namespace testsupport
