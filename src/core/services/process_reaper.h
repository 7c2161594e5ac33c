#pragma once

#include <sys/types.h>

// Makes this process the child subreaper of everything it starts. A command runs below a keeper
// of its own that ends whatever the command left (see ShellProcess); a command can still kill or
// stop that keeper, and then what was below it comes to us. Processes that come to us while a
// keeper has just been lost are its leftovers and are ended; any other process that comes to us
// (a launcher's detached program, the descendants of a server that left) is left to run and
// collected a moment after it ends.
//
// Children started by this process are named with own(); only children that came to us are ever
// collected here, so the code that started a child keeps collecting it. UI thread only.
namespace ProcessReaper {

// Once, early; needs the event loop's application object. Without it nothing comes to us and
// the other calls do nothing.
void install();
bool installed();

// A child this process started and collects itself. A keeper is watched: while one has ended,
// anything that comes to us is taken for what it left.
void own(pid_t pid);
void ownKeeper(pid_t pid);

// A keeper ended without ending what was below it (killed or stopped from outside): what comes
// to us in the next moments is ended.
void keeperLost();

} // namespace ProcessReaper
