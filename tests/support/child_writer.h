#pragma once

#include <QString>

#include <functional>

namespace testsupport {

// Crash tests: the test executable starts itself again as a child that saves into the parent's
// data folder in a loop, and kills it (SIGKILL) while it holds a file of a folder open.

// Call first in initTestCase: in such a child, runs save(round) for round 1, 2, ... until the
// process is killed and never returns (a save that throws ends the child with status 3).
void runIfChildWriter(const std::function<void(int round)> &save);
// Starts the child, waits until it writes into the folder, kills it: "" when it was killed in
// the middle of a save, else what went wrong.
QString killChildWriterMidSave(const QString &folder);

} // namespace testsupport
