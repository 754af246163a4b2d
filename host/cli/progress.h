// What a long-running command shows and hears while the plug-in works: a
// progress bar on stderr, and an interruption turned into the plug-in's
// abort test.
#pragma once

#include <cstdint>
#include <string>

#include "host/services.h"

namespace cli {

// A one-line bar redrawn in place on stderr. It draws only when enabled
// (stderr is a terminal and --quiet was not given). With counts, it shows
// how many of all are done ("3 of 11 files") instead of the percentage.
class ProgressBar {
public:
    ProgressBar(bool enabled, std::string label, bool counts = false);
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    // Clears the line if anything was drawn.
    ~ProgressBar();

    void update(int32_t done, int32_t total);
    void clear();

private:
    bool enabled_;
    std::string label_;
    bool counts_;
    int64_t last_ = -1; // what was drawn last: the percentage, or the count done
    bool drawn_ = false;
};

// True when stderr is a terminal.
bool StderrIsTerminal();

// Wires a services instance to the bar and to Ctrl-C: progress draws the
// bar, testAbort answers true once the program was interrupted (Ctrl-C,
// SIGTERM, SIGHUP, a closed pipe: host/interrupts.h).
void Attach(host::HostServices& services, ProgressBar& bar);


} // namespace cli
