// What a long-running command shows and hears while the plug-in works: a
// progress bar on stderr, and Ctrl-C turned into the plug-in's abort test.
#pragma once

#include <cstdint>
#include <string>

#include "host/services.h"

namespace cli {

// A one-line bar redrawn in place on stderr. It draws only when enabled
// (stderr is a terminal and --quiet was not given).
class ProgressBar {
public:
    ProgressBar(bool enabled, std::string label);
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;
    // Clears the line if anything was drawn.
    ~ProgressBar();

    void update(int32_t done, int32_t total);
    void clear();

private:
    bool enabled_;
    std::string label_;
    int lastPercent_ = -1;
    bool drawn_ = false;
};

// True when stderr is a terminal.
bool StderrIsTerminal();

// Catches SIGINT (Ctrl-C), SIGTERM and SIGHUP for as long as it lives; the previous
// handlers come back after. interrupted() is true once either came. A
// dialog on the screen then ends at once as cancelled (the stand-in's
// events are interrupted), and the command cleans up and exits with
// exitStatus().
class InterruptGuard {
public:
    InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
    ~InterruptGuard();

    static bool interrupted();
    // 128 + the signal's number: 130 after Ctrl-C, 143 after SIGTERM, 129
    // after SIGHUP.
    static int exitStatus();
    // The signal that came; 0 while none did.
    static int signalNumber();

private:
    void (*previousInt_)(int) = nullptr;
    void (*previousTerm_)(int) = nullptr;
    void (*previousHup_)(int) = nullptr;
};

// Wires a services instance to the bar and to Ctrl-C: progress draws the
// bar, testAbort answers true once Ctrl-C was pressed.
void Attach(host::HostServices& services, ProgressBar& bar);

// Exit status after Ctrl-C.
constexpr int kExitInterrupted = 130;
// Exit status after SIGTERM.
constexpr int kExitTerminated = 143;

} // namespace cli
