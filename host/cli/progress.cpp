/*
 * Draws a one-line progress bar on stderr, going back to the start of the line for each redraw,
 * and ties it to the host's callbacks. Attach installs both: progress reports go to
 * ProgressBar::update, and the abort test answers from host::Interrupted(). The progress callback
 * holds the bar by reference, so the bar must outlive its use by the services.
 */
#include "progress.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "host/interrupts.h"

namespace cli {

namespace {

constexpr int kBarWidth = 40;

// Test hook: TARGA_HOST_INTERRUPT_AFTER_ROWS=N makes the program send itself
// a signal (SIGINT, or TARGA_HOST_INTERRUPT_SIGNAL's number) once N rows
// were reported, so tests can exercise Ctrl-C, SIGTERM and SIGHUP without
// racing a real keyboard.
int32_t InterruptAfterRows()
{
    const char* value = std::getenv("TARGA_HOST_INTERRUPT_AFTER_ROWS");
    return value != nullptr ? static_cast<int32_t>(std::atol(value)) : 0;
}

int HookSignal()
{
    const char* value = std::getenv("TARGA_HOST_INTERRUPT_SIGNAL");
    return value != nullptr ? std::atoi(value) : SIGINT;
}

} // namespace

ProgressBar::ProgressBar(bool enabled, std::string label, bool counts)
    : enabled_(enabled), label_(std::move(label)), counts_(counts)
{
}

ProgressBar::~ProgressBar()
{
    clear();
}

void ProgressBar::update(int32_t done, int32_t total)
{
    if (!enabled_ || total <= 0)
        return;
    // Widened to 64 bits because 100 times a large count overflows 32; a negative count is taken
    // as 0.
    const int percent = static_cast<int>(100 * static_cast<int64_t>(done < 0 ? 0 : done) / total);
    const int64_t now = counts_ ? done : percent;
    // Redraws only when the number shown changes: as a percentage of 1000 rows, reports 10 to 19
    // all give 1% and draw once.
    if (now == last_)
        return;
    last_ = now;
    const int filled = percent * kBarWidth / 100;
    std::string bar(static_cast<std::size_t>(filled > kBarWidth ? kBarWidth : filled), '#');
    bar.resize(kBarWidth, ' ');
    if (counts_)
        std::fprintf(stderr, "\r%s [%s] %d of %d files", label_.c_str(), bar.c_str(), done, total);
    else
        std::fprintf(stderr, "\r%s [%s] %3d%%", label_.c_str(), bar.c_str(), percent > 100 ? 100 : percent);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::clear()
{
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }
    // Forgetting the last number lets the next update draw even if it repeats it.
    last_ = -1;
}

bool StderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

void Attach(host::HostServices& services, ProgressBar& bar)
{
    const int32_t interruptAt = InterruptAfterRows();
    const int signal = HookSignal();
    // From row N on, each report raises the signal again; N of 0 or less turns the hook off.
    services.progress = [&bar, interruptAt, signal](int16_t done, int16_t total) {
        bar.update(done, total);
        if (interruptAt > 0 && done >= interruptAt)
            std::raise(signal);
    };
    services.abortTest = [] { return host::Interrupted(); };
}

} // namespace cli
