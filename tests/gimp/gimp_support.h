// What the GIMP tests share: GIMP 2.10 run headless (or on a virtual
// display) with a profile of the test's own inside the build tree, into
// which host/gimp/install.sh has put targa-gimp; Script-Fu batch commands,
// each judged by the status line GIMP prints for it (GIMP's exit code says
// nothing); and the files the tests compare.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "host/document.h"

namespace gimptest {

using testutil::Bytes;

// How one batch command ended: GIMP prints "batch command executed
// successfully" or "batch command experienced an execution error:" and the
// error's line for each, in the order given.
struct CommandStatus {
    bool ok = false;
    std::string error;
};

struct BatchRun {
    bool finished = false; // GIMP quit within the time allowed
    std::string output;    // everything GIMP printed
    std::vector<CommandStatus> commands;
    // The text of every gimp-message a command sent ("script-fu-Warning: TEXT").
    std::vector<std::string> messages;
};

// Fills commands and messages from output.
void ParseBatchOutput(BatchRun& run);
// A test failure for each sanitizer report in GIMP's output: a sanitizer
// build's targa-gimp reports there what it did wrong, and what it leaked.
void ExpectNoSanitizerReport(const std::string& output);

// A folder of the test's own, build/gimp-tests/NAME, made afresh: profile/
// (GIMP2_DIRECTORY, made by GIMP itself and given targa-gimp by install.sh),
// home/ (HOME and the XDG folders, so GIMP's caches stay inside the build
// tree too) and work/ for the test's files.
class GimpSetup {
public:
    // Sets the environment of this test process for GIMP and installs the
    // plug-in; false with the reason.
    bool create(const std::string& name, std::string& error);
    const std::string& root() const { return root_; }
    std::string profile() const { return root_ + "/profile"; }
    std::string work(const std::string& file) const { return root_ + "/work/" + file; }
    std::string workDir() const { return root_ + "/work"; }

    // Runs GIMP once with these batch commands, then (gimp-quit 0), waiting
    // at most seconds. Headless (gimp -i) unless display is given, when GIMP
    // shows its windows there. during, when given, is called once GIMP has
    // started, while the commands run.
    BatchRun run(const std::vector<std::string>& commands, double seconds, const std::string& display = "",
                 const std::function<void()>& during = nullptr) const;

private:
    std::string root_;
};

// A Scheme string literal.
std::string Quote(const std::string& text);
// Opens in through procedure (file-targa-load, gimp-file-load, ...) and
// exports the image with GIMP's own PNG export, keeping the colour of
// transparent pixels.
std::string LoadToPngCommand(const std::string& procedure, const std::string& in, const std::string& png);
// Script-Fu: the PNG export of IMG's active drawable.
std::string PngExport(const std::string& png);

// Runs targa-host with args; its exit status, -1 on a timeout, with what it
// printed in output.
int RunTargaHost(const std::vector<std::string>& args, std::string& output);

// A fixture picture: RGB with alpha, every channel varied, alpha from fully
// transparent to opaque.
void FillPattern(host::Document& document, int32_t cols, int32_t rows);
bool WritePng(const host::Document& document, const std::string& path, std::string& error);
// Reads a PNG as the host reads one.
bool ReadPng(const std::string& path, host::Document& document, std::string& error);

bool Exists(const std::string& path);
std::vector<std::string> FilesIn(const std::string& dir);
std::string ReadText(const std::string& path);

} // namespace gimptest
