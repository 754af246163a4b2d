// What the GIMP tests share, for GIMP 2.10 and GIMP 3 alike: GIMP run
// headless (or on a virtual display) with a profile of the test's own inside
// the build tree, into which host/gimp/install.sh has put the plug-in; batch
// commands written once, as steps on one image, that each GIMP's dialect
// (script_fu.cpp for 2.10's Script-Fu, python_fu.cpp for GIMP 3's Python-Fu)
// turns into its own language; each command judged by the status GIMP (or
// the command itself) prints for it, since GIMP's exit code says nothing;
// and the files the tests compare.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "host/document.h"

namespace gimptest {

using testutil::Bytes;

// How one batch command ended, with the error's line when it failed.
struct CommandStatus {
    bool ok = false;
    std::string error;
};

struct BatchRun {
    bool finished = false; // GIMP quit within the time allowed
    std::string output;    // everything GIMP printed
    std::vector<CommandStatus> commands;
    // What the commands said (Script::say...), in order.
    std::vector<std::string> messages;
    // What the plug-in told the person (gimp_message), in order.
    std::vector<std::string> pluginMessages;
    // What the plug-in said on the terminal ("targa-gimp: TEXT"), in order.
    std::vector<std::string> notes;
};

// How GIMP prints a message of the plug-in's load and export procedures in
// batch mode: their menu label, then the text.
inline constexpr const char* kPluginMessagePrefix = "TGA image (Targa plug-in)-Warning: ";

// Fills commands and messages from output, as this GIMP's dialect prints them.
void ParseBatchOutput(BatchRun& run);
// A test failure for each sanitizer report in GIMP's output: a sanitizer
// build's plug-in reports there what it did wrong, and what it leaked.
void ExpectNoSanitizerReport(const std::string& output);

// ---- Batch commands ----------------------------------------------------------

// How a file is opened.
enum class Opener {
    Ours,        // file-targa-load
    ByExtension, // gimp-file-load: GIMP picks the loader
    GimpsOwnTga, // file-tga-load, GIMP's own TGA loader
    Png,
    Xcf,
};
// GIMP's own conversions of the image.
enum class Conversion {
    Flatten,
    Grayscale,
    Indexed, // 200 colours generated, no dither
    Rgb,
};
enum class RunMode { Interactive, NonInteractive, LastValues };
enum class Base { Rgb, Gray };

// The procedures of the plug-in under test, by this GIMP's names.
extern const char* const kLoadProcedure;
extern const char* const kExportProcedure;
// What a command's error says when GIMP has no such procedure.
std::string MissingProcedureWords(const std::string& procedure);
// What a command's error says when a procedure failed: GIMP's words, then
// the procedure's message.
std::string FailureWords(const std::string& procedure);

// One batch command: steps on one image, "the image" below. A step that
// fails ends the command with an error; the commands after it still run.
class Script {
public:
    // The image: the file at path opened so.
    Script& open(Opener opener, const std::string& path);
    // The image: a new one with one layer of the base's type, without alpha.
    Script& newImage(int cols, int rows, Base base);
    Script& convert(Conversion conversion);
    // Exported through the plug-in's export procedure.
    Script& exportTarga(const std::string& path, int depth, RunMode mode = RunMode::NonInteractive);
    // Through GIMP's own TGA exporter, run-length encoded or not, top-down
    // or bottom-up.
    Script& exportGimpsTga(const std::string& path, bool runLength, bool topDown);
    // Through the exporter GIMP picks by the name (gimp-file-save).
    Script& saveByExtension(const std::string& path);
    // GIMP's PNG export: no background, offset, resolution or time chunk,
    // the colour of transparent pixels kept.
    Script& exportPng(const std::string& path);
    Script& saveXcf(const std::string& path);
    // Messages: "resolution X Y" (one decimal), "parasite NAME" (the
    // command fails when the image has no such parasite), "images N" (the
    // images GIMP has open).
    Script& sayResolution();
    Script& sayParasite(const std::string& name);
    Script& sayImageCount();
    // "colours N": the entries of the image's colour map.
    Script& sayColourCount();
    Script& about(RunMode mode);
    // The image shown in a window of its own and marked clean, so that
    // quitting GIMP asks nothing.
    Script& show();
    // The image deleted.
    Script& close();

    const std::vector<std::string>& steps() const { return steps_; }

private:
    std::vector<std::string> steps_;
};

// ---- GIMP with a profile of the test's own -----------------------------------

// A folder of the test's own, build/gimp-tests/NAME, made afresh: profile/
// (GIMP's profile folder, made by GIMP itself and given the plug-in by
// install.sh), home/ (HOME and the XDG folders, so GIMP's caches stay inside
// the build tree too) and work/ for the test's files.
class GimpSetup {
public:
    // Sets the environment of this test process for GIMP and installs the
    // plug-in; false with the reason.
    bool create(const std::string& name, std::string& error);
    const std::string& root() const { return root_; }
    std::string profile() const { return root_ + "/profile"; }
    std::string work(const std::string& file) const { return root_ + "/work/" + file; }
    std::string workDir() const { return root_ + "/work"; }
    std::string outputPath() const { return root_ + "/gimp-output.txt"; }

    // The command line that runs GIMP once with these batch commands and
    // then quits (unless quit is false: then GIMP stays up for a person):
    // headless unless withDisplay, when GIMP shows its windows.
    std::vector<std::string> commandLine(const std::vector<Script>& commands, bool withDisplay,
                                         bool quit = true) const;
    // Runs it, waiting at most seconds, on display when one is given. during,
    // when given, is called once GIMP has started, while the commands run.
    BatchRun run(const std::vector<Script>& commands, double seconds, const std::string& display = "",
                 const std::function<void()>& during = nullptr) const;

private:
    std::string root_;
};

// The plug-in's program and its folder in the profile.
extern const char* const kPluginProgram;
// The GIMP under test, as install.sh's TARGA_GIMP names it: "2" or "3".
extern const char* const kGimpVersion;
// The environment variable that names GIMP's profile folder.
extern const char* const kProfileVariable;

// Runs targa-host with args; its exit status, -1 on a timeout, with what it
// printed in output.
int RunTargaHost(const std::vector<std::string>& args, std::string& output);

// A fixture picture: RGB with alpha, every channel varied, alpha from fully
// transparent to opaque.
void FillPattern(host::Document& document, int32_t cols, int32_t rows);
bool WritePng(const host::Document& document, const std::string& path, std::string& error);
// Reads a PNG as the host reads one.
bool ReadPng(const std::string& path, host::Document& document, std::string& error);

// A TGA file as the tests compare two of them: its kind and its pixels,
// decoded (run-length data too) into rows from the top, each pixel's bytes
// as the file stores them (for a colour-mapped file, its indices).
struct TgaView {
    int type = 0; // 1, 2, 3, or 9, 10, 11 for run-length data
    int depth = 0;
    int alphaBits = 0;
    bool topDown = false;
    int idLength = 0;
    int width = 0;
    int height = 0;
    int mapFirst = 0;
    int mapLength = 0;
    int mapBits = 0;
    Bytes colorMap; // as stored
    Bytes pixels;
    bool runLength() const { return type >= 9; }
    int bytesPerPixel() const { return (depth + 7) / 8; }
    // Entry index of the colour map as stored (mapBits / 8 bytes).
    Bytes entry(int index) const;
    // Its colour: red, green, blue (5-bit components widened).
    Bytes colour(int index) const;
};
// False with the reason for a file the tests cannot take apart.
bool ParseTga(const Bytes& file, TgaView& view, std::string& error);

// Runs a Python program with Pillow (the system's python3), which may use
// the names in args as sys.argv[1:]; false with what it printed.
bool RunPillow(const std::string& program, const std::vector<std::string>& args, std::string& error);
// Runs a command line through /bin/sh (netpbm's tools, which write to
// standard output); false with what it printed.
bool RunShell(const std::string& command, std::string& error);

// The folder of the files kept for these tests (tests/gimp/files).
std::string KeptFile(const std::string& name);

bool Exists(const std::string& path);
std::vector<std::string> FilesIn(const std::string& dir);
std::string ReadText(const std::string& path);

} // namespace gimptest
