#pragma once

#include <QtGlobal>

#include <vector>

#include <sys/types.h>

namespace testsupport {

// What /proc tells of processes; zombies and processes that are gone do not run.
bool processRuns(qint64 pid);
bool groupRuns(qint64 pgid);
bool sessionRuns(qint64 sid);

// Starts a program as a desktop's link opener does: a child of ours starts it in a session of its
// own and leaves at once, so the program comes to us (the subreaper) as an orphan of nobody's run.
// Returns the program's pid.
pid_t openAsALinkOpenerDoes(const char *program, const char *argument);

// Keeps the processors busy with child processes that spin until this goes away.
class BusyProcessors {
public:
    BusyProcessors();
    ~BusyProcessors();
    BusyProcessors(const BusyProcessors &) = delete;
    BusyProcessors &operator=(const BusyProcessors &) = delete;

private:
    std::vector<pid_t> _spinners;
};

} // namespace testsupport
