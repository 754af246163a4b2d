/*
 * Starts GIMP and a few helper programs as child processes, with their output going to log files,
 * and turns those logs and the TGA files on disk into values the tests can compare.
 * GimpSetup::create has to succeed before run: it makes the folders, points the environment at
 * them and installs the plug-in that run then exercises. The environment is that of the whole test
 * process, so a later create also replaces it for a setup made earlier. ParseTga reduces a TGA
 * file to rows from the top, whatever its packing or row order, so that two files can be compared
 * byte by byte.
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

bool GimpSetup::create(const std::string& name, std::string& error)
{
    root_ = std::string(TARGA_BUILD_DIR) + "/gimp-tests/" + name;
    std::error_code ec;
    // What an earlier test run left under the same name goes first, so an old profile or plug-in
    // cannot make the check at the end of create succeed.
    std::filesystem::remove_all(root_, ec);
    for (const char* sub : {"/home", "/work"})
        std::filesystem::create_directories(root_ + sub, ec);
    if (ec) {
        error = "cannot make " + root_ + ": " + ec.message();
        return false;
    }
    const std::string home = root_ + "/home";
    // setenv copies the value, so the temporary strings in these calls may die at the end of their
    // statements; the 1 replaces a value the process already has.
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
    // Added behind the options already set, so those stay in force: detect_leaks=1 becomes
    // detect_leaks=1:fast_unwind_on_malloc=0.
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
    // A zero status alone is not enough: the program must also lie in a plug-in folder of the same
    // name, such as profile/plug-ins/targa-gimp3/targa-gimp3.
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
    // The log has the same path for every run of this setup; without this, a GIMP that fails to
    // start would leave the previous run's text to be read below.
    std::remove(log.c_str());
    BatchRun run;
    wintest::Child gimp;
    // Asking for a display decides two things together: the command line picks the GIMP with
    // windows, and the child is given that display. When the start fails, finished stays false and
    // the rest still runs.
    if (gimp.start(commandLine(commands, !display.empty()), display, log)) {
        if (during)
            during();
        // The wait begins after during has returned, so the time spent there comes on top of
        // seconds.
        run.finished = gimp.wait(seconds) != -1;
    }
    // Read after a timeout too, so commands that ended before GIMP hung still get their status.
    // ParseBatchOutput works on run.output and therefore has to come after this.
    run.output = ReadText(log);
    ParseBatchOutput(run);
    ExpectNoSanitizerReport(run.output);
    return run;
}

// Looks for the first place of each mark, so one output gives at most three failures. ADD_FAILURE
// does not end the test, and the caller still gets its BatchRun.
void ExpectNoSanitizerReport(const std::string& output)
{
    for (const char* mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
        const std::size_t at = output.find(mark);
        // The excerpt starts up to 200 characters before the mark: a mark at 1000 shows from 800,
        // one at 50 shows from 0, because the subtraction would wrap around in an unsigned type.
        if (at != std::string::npos)
            ADD_FAILURE() << "a sanitizer report in GIMP's output:\n" << output.substr(at > 200 ? at - 200 : 0, 3000);
    }
}

int RunTargaHost(const std::vector<std::string>& args, std::string& output)
{
    std::vector<std::string> argv{TARGA_HOST_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // The process number in the name keeps test programs that run at the same time from sharing a
    // log.
    const std::string log = std::string(TARGA_BUILD_DIR) + "/gimp-tests/targa-host-" + std::to_string(getpid()) + ".txt";
    std::remove(log.c_str());
    const int status = wintest::Run(argv, "", log, 60);
    output = ReadText(log);
    std::remove(log.c_str());
    return status;
}

// Needs at least 2 columns and 2 rows, since the ramps divide by cols - 1 and rows - 1. The result
// depends on the position alone, so two calls with the same size give equal pictures.
void FillPattern(host::Document& document, int32_t cols, int32_t rows)
{
    document.resize(modeRGB, rows, cols, 4);
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* px = document.row(y);
        for (int32_t x = 0; x < cols; ++x, px += 4) {
            // Red rises from 0 at the left edge to 255 at the right, green likewise from top to
            // bottom: with 5 columns, x = 2 gives 2 * 255 / 4 = 127.
            px[0] = static_cast<uint8_t>(x * 255 / (cols - 1));
            px[1] = static_cast<uint8_t>(y * 255 / (rows - 1));
            // Blue repeats without lining up with the ramps, so swapped channels or shifted rows
            // show up: x = 3, y = 20 gives 281 % 256 = 25.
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
    // error is written on failure only; after a success it still holds what the caller had in it.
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

Bytes TgaView::entry(int index) const
{
    // Bits are rounded up to whole bytes, so a 15-bit entry takes 2.
    const std::size_t size = static_cast<std::size_t>((mapBits + 7) / 8);
    const std::size_t at = static_cast<std::size_t>(index - mapFirst) * size;
    // Below mapFirst the difference is negative and at has wrapped to a huge number, so the index
    // is tested first. With mapFirst 16 and 24-bit entries, index 18 gives bytes 6 to 8.
    if (index < mapFirst || at + size > colorMap.size())
        return {};
    return Bytes(colorMap.begin() + static_cast<std::ptrdiff_t>(at),
                 colorMap.begin() + static_cast<std::ptrdiff_t>(at + size));
}

Bytes TgaView::colour(int index) const
{
    const Bytes stored = entry(index);
    // TGA stores blue first, so the bytes are turned round; a fourth byte is ignored.
    if (stored.size() >= 3)
        return {stored[2], stored[1], stored[0]};
    if (stored.size() != 2)
        return {};
    const int v = stored[0] | (stored[1] << 8);
    // The top three bits are repeated at the bottom so that the full range is reached: 31 becomes
    // 255 and 16 becomes 132, where a plain shift would end at 248.
    const auto five = [v](int shift) { return static_cast<uint8_t>((((v >> shift) & 31) << 3) | (((v >> shift) & 31) >> 2)); };
    return {five(10), five(5), five(0)};
}

bool ParseTga(const Bytes& file, TgaView& view, std::string& error)
{
    if (file.size() < 18) {
        error = "shorter than a header";
        return false;
    }
    const auto word = [&file](std::size_t at) { return file[at] | (file[at + 1] << 8); };
    view.idLength = file[0];
    view.type = file[2];
    view.mapFirst = word(3);
    view.mapLength = word(5);
    view.mapBits = file[7];
    view.width = word(12);
    view.height = word(14);
    view.depth = file[16];
    view.alphaBits = file[17] & 0x0F;
    view.topDown = (file[17] & 0x20) != 0;
    std::size_t at = 18 + static_cast<std::size_t>(view.idLength);
    // The length field counts only when byte 1 says there is a map; 256 entries of 24 bits make
    // 768 bytes.
    const std::size_t mapBytes = file[1] != 0 ? static_cast<std::size_t>(view.mapLength) * static_cast<std::size_t>((view.mapBits + 7) / 8) : 0;
    if (at + mapBytes > file.size()) {
        error = "the colour map runs past the end";
        return false;
    }
    view.colorMap.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + mapBytes));
    at += mapBytes;
    const std::size_t pixel = static_cast<std::size_t>(view.bytesPerPixel());
    const std::size_t total = static_cast<std::size_t>(view.width) * static_cast<std::size_t>(view.height) * pixel;
    Bytes data;
    if (!view.runLength()) {
        if (at + total > file.size()) {
            error = "the pixels run past the end";
            return false;
        }
        data.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                    file.begin() + static_cast<std::ptrdiff_t>(at + total));
    } else {
        while (data.size() < total) {
            if (at >= file.size()) {
                error = "the run-length data runs past the end";
                return false;
            }
            const uint8_t head = file[at++];
            // The low seven bits hold the count less one, the high bit marks a run: 0x82 is one
            // stored pixel repeated 3 times, 0x02 is 3 pixels stored one after the other.
            const std::size_t count = (head & 0x7F) + 1u;
            const std::size_t bytes = head & 0x80 ? pixel : pixel * count;
            if (at + bytes > file.size()) {
                error = "a packet runs past the end";
                return false;
            }
            for (std::size_t k = 0; k < (head & 0x80 ? count : 1u); ++k)
                data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                            file.begin() + static_cast<std::ptrdiff_t>(at + bytes));
            at += bytes;
        }
        // The last packet may hold more pixels than the image still needs; the surplus is cut off
        // here.
        data.resize(total);
    }
    // Rows from the top.
    const std::size_t row = static_cast<std::size_t>(view.width) * pixel;
    view.pixels.clear();
    view.pixels.reserve(total);
    for (int y = 0; y < view.height; ++y) {
        // In a bottom-up file the last stored row is the top one: with height 4, y = 0 reads row
        // 3.
        const int from = view.topDown ? y : view.height - 1 - y;
        const auto start = data.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(from));
        view.pixels.insert(view.pixels.end(), start, start + static_cast<std::ptrdiff_t>(row));
    }
    return true;
}

bool RunPillow(const std::string& program, const std::vector<std::string>& args, std::string& error)
{
    const std::string script = std::string(TARGA_BUILD_DIR) + "/gimp-tests/pillow-" + std::to_string(getpid()) + ".py";
    testutil::WriteFileBytes(script, Bytes(program.begin(), program.end()));
    std::vector<std::string> argv{"/usr/bin/python3", script};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string log = script + ".txt";
    std::remove(log.c_str());
    const int status = wintest::Run(argv, "", log, 120);
    // Filled on success as well, so the return value, not an empty error, tells whether the
    // program worked.
    error = ReadText(log);
    std::remove(log.c_str());
    std::remove(script.c_str());
    return status == 0;
}

bool RunShell(const std::string& command, std::string& error)
{
    const std::string log = std::string(TARGA_BUILD_DIR) + "/gimp-tests/shell-" + std::to_string(getpid()) + ".txt";
    std::remove(log.c_str());
    const int status = wintest::Run({"/bin/sh", "-c", command}, "", log, 120);
    error = command + ": " + ReadText(log);
    std::remove(log.c_str());
    return status == 0;
}

std::string KeptFile(const std::string& name)
{
    return std::string(TARGA_GIMP_TEST_FILES) + "/" + name;
}

bool Exists(const std::string& path)
{
    // stat follows symbolic links, so a link whose target is gone counts as absent, while a folder
    // counts as present.
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened gives an empty list instead of an exception. The order of the
    // names is unspecified, and subfolders are listed too.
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
