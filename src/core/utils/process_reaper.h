#pragma once

#include <sys/types.h>

#include <set>

// Makes this process the child subreaper of everything it starts, so what a run of ours leaves
// when the process above it is killed comes to us instead of going to init.
//
// What is ours is a fact, never a guess: the children this process started and named with own(),
// and what the code that started them names as theirs (endLeftovers, endTree). Nothing else that
// comes to us is ever ended (a link opener's program runs on); it is collected once it has ended.
// Orphans come to the main thread, so only the main thread's children are looked at: a child
// another thread started is that thread's to collect. UI (main) thread only.
namespace ProcessReaper {

// Once, early; needs the event loop's application object. Without it nothing comes to us and
// the other calls do nothing.
void install();
bool installed();

// A child the main thread started and collects itself; every child the main thread starts is
// named here before the event loop runs again.
void own(pid_t pid);

// A run of ours lost the process above it: ends those of our children that are named in
// `reported` or belong to `session` (a session one of our runs made: only its descendants can be
// in it while it exists), each with everything below it.
void endLeftovers(const std::set<pid_t> &reported, pid_t session);

// Ends a process of ours and everything below it. Each one is stopped before its children are
// read, so none can start another unseen; then all are killed at once. The ones named with own()
// are still collected by their owners.
void endTree(pid_t root);

} // namespace ProcessReaper
