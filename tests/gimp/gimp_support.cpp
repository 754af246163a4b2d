/*
 * Gives a test its own folder, GIMP profile and home inside the build tree, runs GIMP there over a
 * list of batch commands and judges what it printed. The steps, the command line and the reading
 * of the output come from whichever dialect file is linked in. GimpSetup::create must succeed
 * before run: it sets root_, from which the paths are built, and the environment that names the
 * profile. The free functions run targa-host and handle the files the tests compare.
 */
#include "gimp_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "host/image_io.h"
#include "window_support.h"

namespace gimptest {

// The order matters: the installer starts GIMP, which has to find the profile variable and HOME
// already pointing into root_. The variables belong to the whole process, so creating a second
// GimpSetup redirects GIMP for the first one too.
bool GimpSetup::create(const std::string& name, std::string& error)
{
    root_ = std::string(TARGA_BUILD_DIR) + "/gimp-tests/" + name;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    for (const char* sub : {"/home", "/work"})
        std::filesystem::create_directories(root_ + sub, ec);
    if (ec) {
        error = "cannot make " + root_ + ": " + ec.message();
        return false;
    }
    const std::string home = root_ + "/home";
    // The profile folder is named here but not made; the loop above makes home and work alone. The
    // last argument 1 replaces a value that is already set.
    setenv(kProfileVariable, profile().c_str(), 1);
    // install.sh installs the plug-in of the GIMP under test.
    setenv("TARGA_GIMP", kGimpVersion, 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
#ifdef TARGA_SANITIZED
    // A sanitizer build's targa-gimp reports what it leaks at exit; what
    // GEGL keeps of its own is left out (see the file).
    setenv("LSAN_OPTIONS", "suppressions=" TARGA_LSAN_SUPPRESSIONS ":print_suppressions=0", 1);
    // GEGL's modules have no frame pointers: only the slow unwinder reaches
    // the frame the suppression names.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(asan != nullptr ? asan : "") + ":fast_unwind_on_malloc=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
#endif
    const std::string log = root_ + "/install.txt";
    // The user's own installer: GIMP makes the profile on its first start,
    // then the plug-in goes into it.
    std::vector<std::string> install{TARGA_GIMP_INSTALL, "install", TARGA_BUILD_DIR};
#ifdef TARGA_SANITIZED
    // Reports that name the plug-in's own functions.
    install.push_back("--keep-symbols");
#endif
    const int status = wintest::Run(install, "", log, 300);
    const std::string program = std::string(kPluginProgram);
    // A zero status isn't enough: the program must also stand in a folder of its own name, for
    // GIMP 3 plug-ins/targa-gimp3/targa-gimp3.
    if (status != 0 || !Exists(profile() + "/plug-ins/" + program + "/" + program)) {
        error = "install.sh gave status " + std::to_string(status) + ":\n" + ReadText(log);
        return false;
    }
    return true;
}

BatchRun GimpSetup::run(const std::vector<Script>& commands, double seconds, const std::string& display,
                        const std::function<void()>& during) const
{
    const std::string log = outputPath();
    // The log has one fixed name per setup, so text left by an earlier run could otherwise be
    // judged as this one's.
    std::remove(log.c_str());
    BatchRun run;
    wintest::Child gimp;
    if (gimp.start(commandLine(commands, !display.empty()), display, log)) {
        if (during)
            during();
        // -1 means the time ran out; another exit status, even a failing one, counts as finished.
        // The wait begins after during has returned.
        run.finished = gimp.wait(seconds) != -1;
    }
    run.output = ReadText(log);
    ParseBatchOutput(run);
    ExpectNoSanitizerReport(run.output);
    return run;
}

void ExpectNoSanitizerReport(const std::string& output)
{
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        // Looks for the first report of each kind; the excerpt starts up to 200 characters before
        // it, so a mark at 500 is shown from 300 and one at 120 from 0.
        const std::size_t at = output.find(mark);
        if (at != std::string::npos)
            ADD_FAILURE() << "a sanitizer report in GIMP's output:\n" << output.substr(at > 200 ? at - 200 : 0, 3000);
    }
}

int RunTargaHost(const std::vector<std::string>& args, std::string& output)
{
    std::vector<std::string> argv{TARGA_HOST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // The process id keeps test programs that run side by side from writing to the same log.
    const std::string log = std::string(TARGA_BUILD_DIR) + "/gimp-tests/targa-host-" + std::to_string(getpid()) + ".txt";
    std::remove(log.c_str());
    const int status = wintest::Run(argv, "", log, 60);
    output = ReadText(log);
    std::remove(log.c_str());
    return status;
}

// Needs at least two columns and two rows, since the ramps divide by cols - 1 and rows - 1. Alpha
// at x 4, y 1 is 124 + 17 = 141.
void FillPattern(host::Document& document, int32_t cols, int32_t rows)
{
    document.resize(modeRGB, rows, cols, 4);
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* px = document.row(y);
        for (int32_t x = 0; x < cols; ++x, px += 4) {
            // A ramp that reaches both ends: five columns give 0, 63, 127, 191, 255.
            px[0] = static_cast<uint8_t>(x * 255 / (cols - 1));
            px[1] = static_cast<uint8_t>(y * 255 / (rows - 1));
            px[2] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
            // Every fourth column opaque, the first fully transparent, the
            // rest in between.
            px[3] = static_cast<uint8_t>(x % 4 == 3 ? 255 : x == 0 ? 0 : (x * 31 + y * 17) % 256);
        }
    }
}

bool WritePng(const host::Document& document, const std::string& path, std::string& error)
{
    host::ImageReport report;
    if (!host::WriteImage(document, host::ImageFormat::Png, path, report)) {
        error = report.error;
        return false;
    }
    return true;
}

bool ReadPng(const std::string& path, host::Document& document, std::string& error)
{
    host::ImageReport report;
    if (!host::ReadImage(path, host::ImageFormat::Png, document, report)) {
        error = report.error;
        return false;
    }
    return true;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Gives bare names, subfolders included, in no fixed order; a folder that can't be opened gives an
// empty list.
std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    return names;
}

std::string ReadText(const std::string& path)
{
    const Bytes bytes = testutil::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace gimptest
