// Many files, each in a child process of its own: the host library and the
// stand-in keep process-wide state, so one plug-in session per file means
// one process per file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace cli {

// How one child ended, and what it said.
struct ChildEnd {
    bool started = false;
    int status = 0; // its exit status
    int signal = 0; // the signal that killed it; 0 when it exited
    int startErrno = 0; // why it could not be started (fork's, pipe's errno); 0 when it was
    std::string out; // what it wrote on stdout
    std::string err; // and on stderr
    // For a child killed outright: the files it left written into in place
    // but not whole (its named temporary files are removed).
    std::vector<std::string> incomplete;
};

// Runs run(0) ... run(count - 1), each in a forked child whose exit status is
// run's answer, at most jobs of them at a time, in order of index. What a
// child writes on stdout and stderr is gathered through pipes, and
// reported(i, end) is called in order of index, once child i and every one
// before it ended (so that their words come in the inputs' order, and
// nothing draws over a progress line); progress(done) is called each time a
// child ends. Each child is forked from this process before its turn and
// waits for it (so that no fork stands between two files), and closes its
// pipes once it has said everything, when the next may start: a child
// counts among the jobs from its start until then. The children are waited
// for without polling. An interruption (Ctrl-C, SIGTERM, SIGHUP) stops the
// launching and is passed on to the children still running, and a child
// waiting for its turn ends without starting; the answer is then the
// interrupted exit status, else 0. A fork refused for want of processes is
// tried again (once a child ends, or after a doubling wait); a child that
// never starts ends with startErrno set.
int RunInChildren(std::size_t count, int jobs, const std::function<int(std::size_t)>& run,
                  const std::function<void(std::size_t, const ChildEnd&)>& reported,
                  const std::function<void(std::size_t done)>& progress);

// The number of processors online, at least 1.
int ProcessorCount();

} // namespace cli
