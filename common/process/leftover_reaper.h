#pragma once

// The reaper of a run whose processes must all end with its child (ProcessSpec::end_leftovers).
// Internal to common/process.

#include <sys/types.h>

#include <chrono>

namespace irvo {

// Called in run_process's forked child, once its descriptors are in place, with async-signal-safe
// calls only. Makes the calling process a child subreaper (Linux's PR_SET_CHILD_SUBREAPER: every
// process its descendants leave behind becomes its child, also one that left their process group or
// session) and forks. Returns 0 in the new process, which goes on to start the program with the
// signal mask empty; answers -1 (errno set) when the reaper cannot be made. The calling process
// never returns: it closes every descriptor, reaps whatever ends, and once the new process has
// ended, kills every process it has become the parent of, again and again until it has no child
// left (whatever the new process left behind, its group's included, becomes its child as its own
// parent ends), and then ends as the new process ended (its exit code, or the signal that ended
// it). Signals that a command sends its group do not end it; a SIGTERM from the run (its parent)
// gives the new process `grace` to end before all are killed. `told_fd` is the one descriptor the
// reaper keeps (it must close on exec, so the new process's program does not hold it): before it
// ends, the reaper writes one byte there when it ended a process the new process had left running.
pid_t fork_under_reaper(std::chrono::milliseconds grace, int told_fd);

}  // namespace irvo
