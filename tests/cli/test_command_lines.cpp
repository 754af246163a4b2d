// targa-host as people type it: one table of command lines, each run in a
// fresh folder of the same small files, with the status, the words on
// stderr (and stdout) and the files left that each must give.

#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "fixtures.h"
#include "host/image_io.h"

namespace {

using namespace clitest;
namespace fs = std::filesystem;

// Gives a document whose bytes are a fixed sequence, so a run's result can be expected to the
// byte. Byte i is i * 29 + 3 kept to its low eight bits: 3, 32, 61 and so on, and i = 9 gives 264,
// stored as 8. As 29 is odd, 256 bytes in a row are all different, and in RGBA the alpha bytes
// vary too: pixel 0 has 90, pixel 1 has 206.
host::Document Pattern(int16_t mode, int32_t channels, int32_t rows, int32_t cols)
{
    host::Document doc;
    // The channel count goes last here but comes second in Pattern's own parameters. This must
    // come before the loop, which takes its length from the buffer that resize makes.
    doc.resize(mode, rows, cols, channels);
    for (std::size_t i = 0; i < doc.pixels().size(); ++i)
        doc.pixels()[i] = static_cast<uint8_t>(i * 29 + 3);
    return doc;
}

// Saves doc in the format that the path alone decides, so a file whose name is to lie about its
// content must be written under an honest name and renamed. A failure is fatal to this helper
// only: ASSERT_TRUE returns from here, the test is marked failed, and the caller goes on with its
// next line.
void WriteImage(const std::string& path, const host::Document& doc)
{
    host::ImageReport report;
    ASSERT_TRUE(host::WriteImage(doc, host::FormatOfPath(path), path, report)) << report.error;
}

// A 3 x 1 palette PNG whose first two entries are partly and fully
// transparent (a tRNS chunk shorter than the palette, as encoders write it).
void WritePaletteWithTransparency(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    // Eight bits in a palette image make each pixel one byte, an index into the palette. libpng
    // wants this header set before the palette and the transparency, which it checks against the
    // colour type.
    png_set_IHDR(png, info, 3, 1, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
    png_set_PLTE(png, info, palette, 3);
    // Two alpha values for three palette entries: entry 0 is fully transparent, entry 1 about
    // half, and entry 2, which has no value here, counts as opaque by the PNG standard.
    png_byte alpha[2] = {0, 128};
    // The last argument is the single transparent colour that gray and RGB images use; a palette
    // image gives its alpha by entry, so it is null here.
    png_set_tRNS(png, info, alpha, 2, nullptr);
    // Writes the header, the palette and the transparency set above, so all of those calls must
    // come before it, and the rows after it.
    png_write_info(png, info);
    // Each palette entry is used once, so the pixels have alpha 0, 128 and 255 and a reader that
    // loses any one of the three kinds can be told by the result.
    png_byte row[3] = {0, 1, 2};
    png_write_row(png, row);
    png_write_end(png, info);
    // Frees both structures through their pointers. The FILE is not libpng's to close: it was only
    // lent by png_init_io, so it is closed here afterwards.
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// A grayscale TGA of the given size, run-length encoded: a 20000 x 20000
// image in 6 MB (bottom-up; top-down with the descriptor 0x20).
Bytes RleGrayTga(int width, int height, uint8_t descriptor = 0)
{
    // The 18-byte TGA header: byte 2 is the image type, 11 for run-length encoded gray, bytes 12
    // to 15 are width and height with the low byte first, byte 16 the depth and byte 17 the
    // descriptor. A width of 20000 is 0x4E20 and is stored as 0x20, 0x4E. Both sizes have 16 bits
    // to fit into.
    Bytes file{0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(width & 0xFF), static_cast<uint8_t>(width >> 8),
               static_cast<uint8_t>(height & 0xFF), static_cast<uint8_t>(height >> 8), 8, descriptor};
    Bytes row;
    // Each packet is two bytes: the high bit marks a run, the low seven bits hold its length less
    // one, and 77 is the gray value repeated. A row of 20000 takes 156 packets of 128 pixels
    // (0xFF) and one of 32 (0x9F), 314 bytes in all. The row ends with its own packet, so no run
    // crosses into the next row.
    for (int left = width; left > 0; left -= 128)
        row.insert(row.end(), {static_cast<uint8_t>(0x80 | (std::min(left, 128) - 1)), 77});
    // All rows are the same, so the encoded row is made once and appended height times: 20000 rows
    // of 314 bytes are 6.28 million bytes.
    for (int y = 0; y < height; ++y)
        file.insert(file.end(), row.begin(), row.end());
    return file;
}

// A true-colour TGA of width x 1 pixels at depth bits, bottom-up, with the
// descriptor given; at 32 bits every alpha byte is alpha.
Bytes TrueColourTga(int width, int depth, uint8_t descriptor, uint8_t alpha = 0)
{
    // Type 2 is uncompressed true colour. The height is fixed at 1, so the file stays small even
    // at the widths that test the limits. The descriptor's low four bits declare how many alpha
    // bits a pixel has, which is what the 32-bit cases vary: 0 declares none, 8 a whole byte.
    Bytes file{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(width & 0xFF), static_cast<uint8_t>(width >> 8),
               1, 0, static_cast<uint8_t>(depth), descriptor};
    for (int x = 0; x < width; ++x) {
        // TGA stores blue first, so 10, 20, 30 is blue, green, red. At 16 bits the two bytes make
        // 0x0421, which is 1 in each of the three five-bit colours with the top bit clear. A depth
        // that is neither 32 nor 24 takes this two-byte pixel, so 16 is the one other depth to ask
        // for.
        const Bytes pixel = depth == 32 ? Bytes{10, 20, 30, alpha} : depth == 24 ? Bytes{10, 20, 30} : Bytes{0x21, 0x04};
        file.insert(file.end(), pixel.begin(), pixel.end());
    }
    return file;
}

// A PNG whose header says width x height RGB pixels and whose data holds
// two rows: what a reader that looks at the header first can refuse without
// decoding. A whole two-row PNG, its IHDR's height then made height (and
// the chunk's CRC with it).
void WriteCutPng(const std::string& path, int width, int height)
{
    // Starts from a whole PNG of two rows at the full width, so that its chunks and compressed
    // data are well formed and the height is the one thing that does not match them.
    WriteImage(path, Pattern(modeRGB, 3, 2, width));
    Bytes file = testutil::ReadFileBytes(path);
    // The signature (8 bytes) and the IHDR chunk (4 of length, 4 of type, 13 of data, 4 of CRC)
    // make 33 bytes. The loops below write at fixed positions up to 32, so a shorter file must
    // stop here.
    ASSERT_GT(file.size(), 33u);
    // The IHDR chunk: its type at 12, height at 20, CRC of type and data at 29.
    for (int i = 0; i < 4; ++i)
        file[20 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(height >> (24 - 8 * i));
    // The CRC must be made anew, or a reader that checks it would refuse the header as damaged
    // before it ever looked at the size. This is the CRC-32 the PNG standard gives: it starts from
    // all ones, works from the low bit up and is inverted at the end.
    uint32_t crc = 0xFFFFFFFFu;
    // Seventeen bytes are covered, the four of the type and the thirteen of data. The chunk's
    // length, at 8 to 11, is not part of the CRC. The new height must already be in place, since
    // it lies inside this range.
    for (std::size_t i = 12; i < 29; ++i) {
        crc ^= file[i];
        // One bit at a time: 0u - (crc & 1u) is all ones when the low bit is set and 0 when it is
        // not, so the polynomial is mixed in exactly for a set bit, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    // PNG numbers have their high byte first: i = 0 takes the top eight bits with a shift of 24, i
    // = 3 the lowest with a shift of 0.
    for (int i = 0; i < 4; ++i)
        file[29 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    testutil::WriteFileBytes(path, file);
}

// A run-length encoded true-colour TGA of width x 1 pixels at depth bits:
// runs of 128 pixels, the last shorter.
Bytes RleTrueColourTga(int width, int depth)
{
    // Type 10 is run-length encoded true colour. At 32 bits the descriptor declares 8 alpha bits,
    // so the note about undeclared alpha does not come into the cases that use this. Their widths
    // lie on both sides of what fits the read buffer: (16256 + 127) * 4 and (21717 + 127) * 3 are
    // both 65532.
    Bytes file{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(width & 0xFF), static_cast<uint8_t>(width >> 8),
               1, 0, static_cast<uint8_t>(depth), static_cast<uint8_t>(depth == 32 ? 8 : 0)};
    // At 16256 pixels this makes 127 full runs. At 16257 one more packet follows, 0x80, a run of a
    // single pixel.
    for (int left = width; left > 0; left -= 128) {
        file.push_back(static_cast<uint8_t>(0x80 | (std::min(left, 128) - 1)));
        // A run packet carries its pixel once, whatever its length: 40, 41, 42 at 24 bits, and 43
        // as the alpha at 32.
        for (int b = 0; b < depth / 8; ++b)
            file.push_back(static_cast<uint8_t>(40 + b));
    }
    return file;
}

// Every file under dir, as paths relative to it.
std::set<std::string> Tree(const std::string& dir)
{
    // A set, so that two listings compare equal whatever order the file system gives the names in,
    // and so that expected names can be added to it without minding duplicates.
    std::set<std::string> names;
    // Folders and symbolic links are listed as entries of their own, which is why the table names
    // "real" as well as "real/target.png". By default the iterator does not go into a linked
    // folder, and a link that leads nowhere is still listed.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(entry.path().lexically_relative(dir).string());
    return names;
}

// The folder every case starts from.
void MakeStartingFolder(const std::string& dir)
{
    fs::copy_file(SamplePath("zigimg/utc24.tga"), dir + "/a.tga");  // image ID and extension area
    fs::copy_file(SamplePath("zigimg/ucm8.tga"), dir + "/b.tga");   // colour-mapped
    // The writer picks the format by name, so the PNG is first written under a name ending in .png
    // and then renamed. Writing straight to fake.tga would make a real TGA.
    WriteImage(dir + "/fake.tga.png", Pattern(modeRGB, 3, 4, 4));
    fs::rename(dir + "/fake.tga.png", dir + "/fake.tga");           // a PNG named .tga
    WritePaletteWithTransparency(dir + "/alpha.png");
    // 300 rows of 64 pixels, far more than the 10 rows after which the interrupting cases raise
    // their signal, so the signal comes while the image is still being worked on. As a 32-bit TGA
    // it takes 18 + 76800 + 26 = 76844 bytes, the size a dry run is expected to name.
    WriteImage(dir + "/rgba.pam", Pattern(modeRGB, 4, 300, 64));
    // Three rows of five pixels: 15 bytes of gray, so a TGA of 18 + 15 + 26 = 59 bytes in the dry
    // run's output.
    WriteImage(dir + "/gray.pgm", Pattern(modeGrayscale, 1, 3, 5));
    // Made before the listing that each case is compared with, so the folder itself is expected,
    // while a temporary file left in it shows up as an extra name.
    fs::create_directory(dir + "/tmp"); // TMPDIR: what goes through a pipe is staged here
}

// A file of the given text in dir, for each case that needs its own.
std::function<void(const std::string& dir)> Put(const std::string& name, const std::string& text)
{
    // Name and text are captured by value because the function runs later, when the table's line
    // that made it is long finished. The text comes through a std::string made from a literal, so
    // it ends at the first zero byte; binary files with zeros are written as Bytes instead.
    return [name, text](const std::string& dir) { testutil::WriteFileBytes(dir + "/" + name, Bytes(text.begin(), text.end())); };
}

// The permission bits with setuid, setgid and sticky, and without the file type, so the result
// compares directly with an octal mode. stat follows a symbolic link, so the mode is the target's.
// The struct is zeroed first: a missing file records a failure and gives 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// One byte of a file, enough to tell what was written: 'P' at 1 marks a PNG, and in a TGA byte 2
// is the image type and byte 16 the depth. Past the end the answer is 0 rather than a read out of
// range, so a result of 0 alone does not prove that the file is that long.
uint8_t ByteAt(const std::string& path, std::size_t at)
{
    const Bytes b = testutil::ReadFileBytes(path);
    return at < b.size() ? b[at] : 0;
}

// What an output holds before the run. It is no image, and its second byte is 'l', so a kept file
// compares equal to it and a replaced one shows the 'P' of a PNG in the same place.
const std::string kOld = "old";

// Puts an older file where an output will go, with exactly the mode given. The mode is set by
// chmod after the writing for two reasons: the umask would take bits from a mode given at
// creation, and a file made 0444 first could not be opened for writing by an ordinary user.
void WriteOld(const std::string& path, mode_t mode)
{
    testutil::WriteFileBytes(path, Bytes(kOld.begin(), kOld.end()));
    chmod(path.c_str(), mode);
}

// One command line and what it must give. The tables fill it by position, so a field added in the
// middle shifts each initializer that reaches past it; new fields belong at the end, with a
// default that leaves older cases as they are. Cases are copied into vectors, so what prepare,
// during and check share must sit behind a shared pointer.
struct Case {
    // Names the case in the trace of any failure inside it.
    const char* what;
    // Starts with the subcommand; the program's own path, and the wrapper's words before it, are
    // put in front when the case is run.
    std::vector<std::string> args;
    // The exit status, or 128 plus the number for an end by a signal, as a shell counts it: 130
    // for SIGINT, 143 for SIGTERM, 137 for SIGKILL. A run that had to be stopped for taking too
    // long gives -1, which no case expects.
    int status;
    std::vector<std::string> err = {}; // each must appear on stderr; {""}: stderr empty
    // Names relative to the case's folder, folders included. They are added to a listing taken
    // after prepare, so naming a file that prepare made is harmless, and leaving out one that the
    // run makes fails the case.
    std::set<std::string> left = {}; // files beside the setup's afterwards
    std::string stdinFile = "";   // relative to the folder
    std::string out = "";         // must appear on stdout
    // Each entry is NAME=value. TMPDIR is added after these, and the shim's variables when syncLog
    // asks for them.
    std::vector<std::string> env = {};
    // Runs after the starting folder is made and before the listing is taken, so what it creates
    // counts as there from the start and must still be there after the run.
    std::function<void(const std::string& dir)> prepare = nullptr;
    // Runs last, after the folder has been compared, so it may write files of its own there, such
    // as a reference image to compare with.
    std::function<void(const std::string& dir, const HostRun& run)> check = nullptr;
    // Such a case is started by RunHostMeasured, which is given the arguments, environment, input
    // and folder but none of the settings below: wrap, the stalled or closed pipes, during and
    // terminal have no effect together with it.
    bool measured = false; // run under GNU time for the peak memory
    // How the program is started and what is done to it while it runs.
    std::vector<std::string> wrap = {}; // a program it is started through (env, prlimit)
    bool stdinStalled = false;          // stdin a pipe nobody writes to
    bool stdoutClosed = false;          // stdout a pipe whose reader is gone
    bool stdoutStalled = false;         // stdout a pipe of one page nobody reads
    // Called with the process id of what was started while it runs. The wrappers that are used
    // with it must exec the program, so that this id is the program's own.
    std::function<void(const std::string& dir, pid_t pid)> during = nullptr;
    bool terminal = false; // stderr a terminal
    bool syncLog = false;  // each sync logged into tmp/syncs (the test's shim)
};

// Waits (at most ten seconds) until the program sits in a wait of its own
// (ppoll): it has started, its handlers are in place, and it is blocked on
// a FIFO or a pipe.
void WaitUntilWaiting(pid_t pid)
{
    // /proc/PID/wchan names the kernel function a process sleeps in. It is the one sign, seen from
    // outside, that the program has got as far as its wait; a fixed sleep would either be too
    // short on a busy machine or slow down each run.
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    for (int tries = 0; tries < 5000; ++tries) {
        // The name differs between kernels, so any that contains "poll" counts.
        if (ReadText(wchan).find("poll") != std::string::npos)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Not fatal: the caller goes on to send its signal, so the program is still told to end
    // instead of being left to the time limit.
    ADD_FAILURE() << "the program never waited";
}

// Waits (at most ten seconds) until the pipe the program has as fd holds
// bytes nobody read, and has held the same count for 100 ms while the
// program waits in the kernel: its writes into the pipe have stalled. The
// pipe is looked at through /proc, which opens it again; nothing is read.
void WaitUntilStalled(pid_t pid, int fd)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
    // Opening the /proc entry of a pipe gives a new descriptor of the same pipe. O_NONBLOCK keeps
    // this open, and anything done with it, from waiting. FIONREAD then only counts the bytes;
    // reading them would make room and let the program go on.
    const int pipe = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0) << path;
    // No count can equal -1, so the first look never counts as steady.
    int last = -1;
    int steady = 0;
    // Fifty equal looks 2 ms apart make the 100 ms; 5000 looks bound the whole wait to about ten
    // seconds.
    for (int tries = 0; tries < 5000 && steady < 50; ++tries) {
        int held = 0;
        if (ioctl(pipe, FIONREAD, &held) != 0)
            break;
        // A blocked write is seen either as a wait in pipe_write or as a poll for room in the
        // pipe, so both count as waiting.
        const std::string in = ReadText(wchan);
        const bool waiting = in == "pipe_write" || in.find("poll") != std::string::npos;
        // With 4096 bytes held at each look, the count of steady looks goes 0, 1, 2 and up to 50.
        // An empty pipe, a changed count or a program that is running sets it back to 0, so a
        // short pause between two writes is not taken for a stall.
        steady = held > 0 && held == last && waiting ? steady + 1 : 0;
        last = held;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(pipe);
    // Checked after the descriptor is closed, and not fatal, so that the caller can still send the
    // signal that ends the program.
    EXPECT_EQ(steady, 50) << "the writes never stalled";
}

// A sysctl set (by root) for as long as this lives, then put back as it
// was, whatever ends the case.
class SysctlSet {
public:
    // The old value is read through path_, not through the parameter, which has been moved from by
    // then. This needs path_ to be declared before old_, since members are initialized in the
    // order of their declaration.
    SysctlSet(std::string path, const std::string& value) : path_(std::move(path)), old_(ReadText(path_))
    {
        // Nothing is written when the old value could not be read, as there would then be nothing
        // to put back. set_ is true only when the new value went in whole.
        set_ = !old_.empty() && Write(value + "\n");
    }
    // A copy would restore the value a second time, at a moment when something else may have set
    // it, so copying is ruled out.
    SysctlSet(const SysctlSet&) = delete;
    SysctlSet& operator=(const SysctlSet&) = delete;
    // Restores the setting only if the constructor changed it; a setting that could not be read or
    // written is left alone. What the write gives back is not looked at, since a destructor has
    // nobody to tell.
    ~SysctlSet()
    {
        if (set_)
            Write(old_);
    }
    bool set() const { return set_; }

private:
    // Opens without O_CREAT, so a kernel that lacks the setting gives false rather than a new
    // file. The value goes in with one write, and a short write counts as a failure.
    bool Write(const std::string& text) const
    {
        const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0)
            close(fd);
        return written;
    }
    // Must stay ahead of old_, whose initializer reads the file that this names.
    std::string path_;
    std::string old_;
    // Says whether the destructor has something to undo, and through set() whether the case can
    // rely on the setting.
    bool set_ = false;
};

// The environment that loads the test's shim into targa-host (and what
// starts it): the sanitizers' runtime then no longer comes first, which it
// is told to accept.
std::vector<std::string> Preloaded(std::vector<std::string> env)
{
    // env is a copy, so the caller's list is left as it was and the extended one is returned. The
    // entries the caller gave stay in front.
    env.push_back(std::string("LD_PRELOAD=") + TARGA_TEST_PRELOAD);
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The options this test itself runs with are carried over behind the new one, joined by a
    // colon: detect_leaks=0 becomes verify_asan_link_order=0:detect_leaks=0. Without that the
    // child would run with other sanitizer settings than the rest of the suite.
    env.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") + (asan != nullptr ? std::string(":") + asan : ""));
    return env;
}

// The whole stat record, for the cases that compare owner, group or inode number. Links are
// followed, and a failure is recorded and gives a zeroed record. The word struct is needed in the
// return type because the function stat hides the type's plain name.
struct stat StatOf(const std::string& path)
{
    struct stat st{};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// Everything written into the FIFO at path by the next writer, read until
// it closes it (at most twenty seconds).
Bytes ReadFifo(const std::string& path)
{
    Bytes bytes;
    // Without O_NONBLOCK this open would wait until a writer came, and a program that never opened
    // the FIFO would hang the test here, outside the reach of the twenty seconds below.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return bytes;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        // Before the first writer comes, poll on Linux times out and does not report a hang-up, so
        // the loop waits in steps of 100 ms and looks at the clock between them. A program that
        // fails early thus ends as an empty result once the time is up.
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        uint8_t chunk[65536];
        // Three outcomes: bytes are kept and the loop goes on, even when the writer has already
        // hung up, so the rest in the pipe is still read; 0 means the writer closed it; an error
        // ends the loop only together with a hang-up, and is otherwise tried again.
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        else if (n == 0 || (ready.revents & POLLHUP) != 0)
            break;
    }
    close(fd);
    return bytes;
}

// The child processes of pid once there are count of them (waiting at most
// ten seconds), from /proc; fewer if there never are.
std::vector<pid_t> ChildrenOnceThereAre(pid_t pid, std::size_t count)
{
    // The kernel lists children by the thread that made them. The thread named here has the
    // process's own id, so it is the main thread, and children forked by another thread would not
    // appear.
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
    std::vector<pid_t> children;
    for (int tries = 0; tries < 5000; ++tries) {
        // Each look reads the whole list again, so what an earlier look found is dropped first;
        // otherwise the same child would be counted once per look.
        children.clear();
        std::istringstream listed(ReadText(path));
        for (pid_t child = 0; listed >> child;)
            children.push_back(child);
        // At least count, not exactly: the caller that needs an exact number must check the size,
        // which it must do anyway, since fewer come back when the time runs out.
        if (children.size() >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return children;
}

// Whether process pid holds a descriptor of the file at path.
bool HoldsFile(pid_t pid, const std::string& path)
{
    // The entries of this folder are symbolic links to the open files. The error codes take the
    // place of exceptions, because the process may end between two steps: a folder that cannot be
    // opened gives an empty listing, and a link that is gone gives an empty path, which matches
    // nothing.
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(fds, ignored))
        if (fs::read_symlink(entry.path(), ignored) == fs::path(path))
            return true;
    return false;
}

// Writes bytes into the FIFO at path once a reader has it open (waiting at
// most ten seconds for one).
void FeedFifo(const std::string& path, const Bytes& bytes)
{
    // The program under test opens the FIFO in its own time, so opening it for writing is tried
    // again and again until that has happened.
    int fd = -1;
    for (int tries = 0; tries < 5000 && fd < 0; ++tries) {
        // A non-blocking open for writing fails at once while the FIFO has no reader, where a
        // blocking one would wait without end. So the tries stay bounded, and success proves that
        // a reader is there.
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(fd, 0) << "no reader opened " << path;
    // Clears O_NONBLOCK again. A file larger than the pipe holds would otherwise meet EAGAIN as
    // soon as the pipe is full, and the rest of it would be lost; now write waits for the reader.
    fcntl(fd, F_SETFL, 0);
    std::size_t done = 0;
    // A write may take only part of the bytes, so the next one starts where the last ended. An
    // error ends the loop, and the case then fails by what the program made of the shorter input.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // Closing the only writing end is what gives the reader its end of file; until then the
    // program would wait for more.
    close(fd);
}

// The cases in which the program is started in another way, or something
// is done to it while it runs (a signal, a FIFO fed or drained).
std::vector<Case> RunCases()
{
    // Makes a during function that sends one signal. It waits until the program is blocked first:
    // sent earlier, the signal could arrive before the handler is in place and end the program
    // without the words the case expects. The number is captured by value, as the function
    // outlives this call.
    const auto signal = [](int number) {
        return [number](const std::string&, pid_t pid) {
            WaitUntilWaiting(pid);
            kill(pid, number);
        };
    };
    // Makes a prepare function that creates a FIFO under the given name. Its return type is void,
    // which ASSERT_EQ needs, as it returns from the function it stands in.
    const auto fifo = [](const std::string& name) {
        return [name](const std::string& dir) { ASSERT_EQ(mkfifo((dir + "/" + name).c_str(), 0644), 0); };
    };
    const auto tgaBlock = [](const std::string& dir) {
        testutil::WriteFileBytes(dir + "/r.tga", testutil::TgaWithResourceBlock({1, 2, 3}));
    };
    // Shared because during fills it and check reads it, and both are copied with their Case
    // several times before they run. They run after RunCases has returned, so a reference to a
    // local here would point at nothing.
    auto drained = std::make_shared<Bytes>();
    std::vector<Case> cases;
    // One Case used over and over. Each assignment from a braced list sets all its fields, the
    // unnamed ones to their defaults, so nothing of the previous case remains; the fields set by
    // name must therefore come after that assignment and before push_back copies it.
    Case c;

    // left is empty although o.png exists after the run: the link and the FIFO are both made by
    // prepare and so are in the first listing. A program that renamed a new file over the link
    // would keep the same names, which is why check looks at the kinds of the files.
    c = {"a symbolic link to a FIFO is written into", {"convert", "a.tga", "o.png"}, 0, {""}, {}};
    c.prepare = [](const std::string& dir) {
        ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
        fs::create_symlink("fifo", dir + "/o.png");
    };
    // The reading has to happen while the program runs, since its open and its writes wait for a
    // reader.
    c.during = [drained](const std::string& dir, pid_t) { *drained = ReadFifo(dir + "/fifo"); };
    c.check = [drained](const std::string& dir, const HostRun&) {
        EXPECT_TRUE(fs::is_fifo(dir + "/fifo"));
        EXPECT_TRUE(fs::is_symlink(dir + "/o.png"));
        // More than the eight bytes of the PNG signature, so that there is image data after it and
        // the four bytes compared below exist.
        ASSERT_GT(drained->size(), 8u);
        EXPECT_EQ(std::string(drained->begin(), drained->begin() + 4), "\x89PNG");
    };
    cases.push_back(c);

    // The device is a null device of the test's own (mknod needs root): a
    // program that replaced devices would replace that one, never the
    // system's.
    if (geteuid() == 0) {
        // The refusal has to come before the copying: a zero device never ends, so a program that
        // staged it first would fill the temporary folder until the time limit.
        c = {"an input that is a device is refused before anything is copied", {"info", "zero"}, 1,
             {"targa-host: zero: a device, not a file\n"}, {"zero"}};
        c.prepare = [](const std::string& dir) {
            // Major 1, minor 5 is the zero device on Linux; minor 3, used in the next case, is the
            // null device.
            ASSERT_EQ(mknod((dir + "/zero").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
        };
        cases.push_back(c);

        c = {"a symbolic link to a character device is written into", {"convert", "a.tga", "o.png"}, 0, {""}, {}};
        c.prepare = [](const std::string& dir) {
            ASSERT_EQ(mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
            fs::create_symlink("null", dir + "/o.png");
        };
        // The names alone would not show a device replaced by a plain file, so the kinds are
        // checked: the node must still be a character device and o.png still a link to it.
        c.check = [](const std::string& dir, const HostRun&) {
            EXPECT_TRUE(fs::is_character_file(dir + "/null"));
            EXPECT_TRUE(fs::is_symlink(dir + "/o.png"));
        };
        cases.push_back(c);
    }

    c = {"a valid file through a FIFO converts as from the file", {"convert", "in.tga", "o.png"}, 0, {""},
         {"o.png"}};
    c.prepare = fifo("in.tga");
    // Feeds the bytes of a.tga, so the same picture can be converted from the plain file for
    // comparison. FeedFifo returns once all is written and closed.
    c.during = [](const std::string& dir, pid_t) { FeedFifo(dir + "/in.tga", testutil::ReadFileBytes(dir + "/a.tga")); };
    // Makes the reference with a second run in the same folder. It may leave ref.png there,
    // because the folder has already been compared when check is called.
    c.check = [](const std::string& dir, const HostRun&) {
        ASSERT_EQ(RunHost({"convert", "a.tga", "ref.png"}, {}, "", dir).status, 0);
        EXPECT_EQ(testutil::ReadFileBytes(dir + "/o.png"), testutil::ReadFileBytes(dir + "/ref.png"));
    };
    cases.push_back(c);

    // Status 130 is 128 + 2, SIGINT's number. The program is caught while it waits for a writer,
    // so no output was begun and left stays empty.
    c = {"SIGINT while a FIFO has no writer", {"convert", "in.tga", "o.png"}, 130, {"interrupted; nothing written"}};
    c.prepare = fifo("in.tga");
    c.during = signal(SIGINT);
    cases.push_back(c);

    c = {"SIGTERM while a FIFO has no writer", {"convert", "in.tga", "o.png"}, 143, {"terminated; nothing written"}};
    c.prepare = fifo("in.tga");
    c.during = signal(SIGTERM);
    cases.push_back(c);

    c = {"SIGTERM while standard input stalls", {"convert", "-", "--to", "png", "o.png"}, 143,
         {"terminated; nothing written"}};
    // Standard input is a pipe that neither delivers a byte nor ends, so only the signal can end
    // the run.
    c.stdinStalled = true;
    c.during = signal(SIGTERM);
    cases.push_back(c);

    // 141 is 128 + 13, the status of a program ended by SIGPIPE, and nothing is said on stderr, so
    // that a pipe into head does not produce an error message.
    c = {"a reader of stdout gone ends quietly, as a filter does", {"convert", "--to", "png", "a.tga", "-"}, 141,
         {""}};
    c.stdoutClosed = true;
    cases.push_back(c);

    c = {"SIGKILL mid-save leaves no named temporary file", {"convert", "rgba.pam", "o.tga"}, 128 + SIGKILL, {""}};
    // These two variables make the program raise the given signal on itself after 10 rows. SIGKILL
    // cannot be caught, so no clean-up of its own can run: what keeps the folder clean must be the
    // way the temporary file is made, not code that removes it.
    c.env = {"TARGA_HOST_INTERRUPT_AFTER_ROWS=10", "TARGA_HOST_INTERRUPT_SIGNAL=" + std::to_string(SIGKILL)};
    cases.push_back(c);

    // The variables reach the children, each of which is killed, while the batch itself lives on.
    // So the status is 1 with a summary, not 137, and the batch has to tell from each child's end
    // which file it was.
    c = {"a batch child killed by SIGKILL is named and leaves nothing", {"batch", "--to", "png", "a.tga", "b.tga"},
         1,
         {"targa-host: a.tga: killed by signal 9; nothing written\n",
          "targa-host: b.tga: killed by signal 9; nothing written\n", "0 of 2 files converted, 2 failed"}};
    c.env = {"TARGA_HOST_INTERRUPT_AFTER_ROWS=10", "TARGA_HOST_INTERRUPT_SIGNAL=" + std::to_string(SIGKILL)};
    cases.push_back(c);

    // One file at a time: the next file's process is made while the one
    // before it runs, and waits. A stop while it waits ends it too, and
    // nothing is written (in.tga, a FIFO without a writer, holds the first
    // file's process; the second's waits its turn).
    auto waiting = std::make_shared<std::vector<pid_t>>();
    c = {"SIGINT while the next file's process waits: no process left, nothing written",
         {"batch", "-j", "1", "--to", "png", "in.tga", "a.tga", "b.tga"}, 130,
         {"targa-host: interrupted after 0 of 3 files; unfinished outputs removed\n"}};
    c.prepare = fifo("in.tga");
    // Two children must be seen before the signal: the one blocked on the FIFO and the one that
    // waits its turn. The signal goes to the batch alone, not to a process group, so it is the
    // batch that has to end them both.
    c.during = [waiting](const std::string&, pid_t pid) {
        *waiting = ChildrenOnceThereAre(pid, 2);
        ASSERT_EQ(waiting->size(), 2u);
        WaitUntilWaiting(pid);
        kill(pid, SIGINT);
    };
    // Signal 0 sends nothing and only asks whether the process exists. ESRCH means it does not,
    // not even as an ended child nobody has waited for.
    c.check = [waiting](const std::string&, const HostRun&) {
        for (const pid_t child : *waiting)
            EXPECT_TRUE(kill(child, 0) != 0 && errno == ESRCH) << "process " << child << " outlived the batch";
    };
    cases.push_back(c);

    // The next file's process killed as it waits: that file is named, the
    // others convert.
    c = {"the next file's process killed as it waits: its file named, the others converted",
         {"batch", "-j", "1", "--to", "png", "in.tga", "a.tga", "b.tga"}, 1,
         {"targa-host: a.tga: killed by signal 9; nothing written\n", "2 of 3 files converted, 1 failed"},
         {"in.png", "b.png"}};
    c.prepare = fifo("in.tga");
    // The two children are told apart by what they hold: the first has the FIFO open, so the one
    // without it is the process waiting for a.tga's turn. It must be killed before the FIFO is
    // fed, because feeding lets the first file finish and gives the second its turn.
    c.during = [](const std::string& dir, pid_t pid) {
        const std::vector<pid_t> children = ChildrenOnceThereAre(pid, 2);
        ASSERT_EQ(children.size(), 2u);
        WaitUntilWaiting(pid);
        for (const pid_t child : children)
            if (!HoldsFile(child, dir + "/in.tga"))
                kill(child, SIGKILL);
        // The FIFO gets the bytes of a.tga, so in.tga is a valid image and in.png is expected
        // beside b.png.
        FeedFifo(dir + "/in.tga", testutil::ReadFileBytes(dir + "/a.tga"));
    };
    cases.push_back(c);

    // A file's process killed part way (the hook, after 10 rows: a.tga has
    // 128, r.tga and s.tga one): the next starts, and converts.
    c = {"one at a time, a file's process killed part way: it is named, the next converts",
         {"batch", "-j", "1", "--to", "png", "r.tga", "a.tga", "s.tga"}, 1,
         {"targa-host: a.tga: killed by signal 9; nothing written\n", "2 of 3 files converted, 1 failed"},
         {"r.png", "s.png"}};
    c.prepare = [tgaBlock](const std::string& dir) {
        tgaBlock(dir);
        fs::copy_file(dir + "/r.tga", dir + "/s.tga");
    };
    c.env = {"TARGA_HOST_INTERRUPT_AFTER_ROWS=10", "TARGA_HOST_INTERRUPT_SIGNAL=" + std::to_string(SIGKILL)};
    cases.push_back(c);

    // Every file's process makes its output with the bits the batch's umask
    // gives, read once in the batch.
    c = {"a batch's new files take the umask's bits", {"batch", "-j", "1", "--to", "png", "a.tga", "b.tga"}, 0,
         {"2 of 2 files converted"}, {"a.png", "b.png"}};
    // The shell sets the umask and then execs the program, which arrives as "$0" with its
    // arguments as "$@", so it inherits the umask and keeps the process id.
    c.wrap = {"sh", "-c", "umask 027 && exec \"$0\" \"$@\""};
    c.check = [](const std::string& dir, const HostRun&) {
        // A new file asks for 0666, and the umask 027 takes away the group's write bit and all of
        // the others' bits, which leaves 0640.
        EXPECT_EQ(ModeOf(dir + "/a.png"), 0640u);
        EXPECT_EQ(ModeOf(dir + "/b.png"), 0640u);
    };
    cases.push_back(c);

    // A signal ignored at start stays ignored: the hook's signal then
    // changes nothing, and the run completes.
    c = {"nohup: a SIGHUP mid-read is ignored", {"convert", "a.tga", "o.png"}, 0, {""}, {"o.png"}};
    c.env = {"TARGA_HOST_INTERRUPT_AFTER_ROWS=10", "TARGA_HOST_INTERRUPT_SIGNAL=" + std::to_string(SIGHUP)};
    // nohup starts the program with SIGHUP ignored, and an ignored signal stays ignored across
    // exec. A program that installed its handler without asking would be stopped by the hook's
    // signal and end with 129.
    c.wrap = {"nohup"};
    cases.push_back(c);

    c = {"SIGINT ignored at start (a job started with &) survives SIGINT", {"batch", "--to", "png", "a.tga", "b.tga"},
         0, {"2 of 2 files converted"}, {"a.png", "b.png"}};
    c.env = {"TARGA_HOST_INTERRUPT_AFTER_ROWS=10", "TARGA_HOST_INTERRUPT_SIGNAL=" + std::to_string(SIGINT)};
    // A shell without job control starts background jobs with SIGINT ignored; env does the same
    // here without needing a shell. The children of the batch inherit it, so the hook's signal
    // ends none of them.
    c.wrap = {"env", "--ignore-signal=INT"};
    cases.push_back(c);

    // 300 dry-run lines fill a pipe of one page many times over: the batch
    // then waits in a write, where SIGTERM must still reach it.
    c = {"a batch writing into a stalled pipe ends on SIGTERM", {"batch", "--dry-run", "--to", "png"}, 143,
         {"targa-host: terminated after ", " of 300 files"}};
    // Appends f0.tga to f299.tga to the arguments. The words expected on stderr leave a gap before
    // " of 300 files", since the number of files finished when the signal comes depends on timing.
    for (int i = 0; i < 300; ++i)
        c.args.push_back("f" + std::to_string(i) + ".tga");
    // Hard links give 300 names to one file, so the many inputs cost no copying. All of this is a
    // dry run, so no output is made from them.
    c.prepare = [](const std::string& dir) {
        for (int i = 0; i < 300; ++i)
            fs::create_hard_link(dir + "/a.tga", dir + "/f" + std::to_string(i) + ".tga");
    };
    c.stdoutStalled = true;
    // Waits for the writes to stall, not merely for a poll: a batch also polls while it waits for
    // its children, and a signal sent then would not test the blocked write.
    c.during = [](const std::string&, pid_t pid) {
        WaitUntilStalled(pid, STDOUT_FILENO);
        kill(pid, SIGTERM);
    };
    cases.push_back(c);

    // A limit of 4 processes (root has none: the run is nobody's, in a
    // folder made nobody's): eight jobs meet fork's EAGAIN, wait for a
    // process to end, and every file converts.
    if (geteuid() == 0) {
        c = {"fork refused under a process limit: every file still converts",
             {"batch", "-j", "8", "--to", "png", "a.tga", "b.tga", "f1.tga", "f2.tga", "f3.tga", "f4.tga", "f5.tga"}, 0,
             {"7 of 7 files converted"},
             {"f1.tga", "f2.tga", "f3.tga", "f4.tga", "f5.tga", "a.png", "b.png", "f1.png", "f2.png", "f3.png", "f4.png",
              "f5.png"}};
        // The copies stay root's, which is enough for reading them. The folder and its tmp are
        // given to user 65534, since the program has to create its outputs and temporary files
        // there.
        c.prepare = [](const std::string& dir) {
            for (const char* name : {"f1.tga", "f2.tga", "f3.tga", "f4.tga", "f5.tga"})
                fs::copy_file(dir + "/a.tga", dir + "/" + name);
            for (const std::string& path : {dir, dir + "/tmp"})
                ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        };
        // setpriv changes to the unprivileged user and prlimit then sets the limit and starts the
        // program. The kernel counts processes per user, so the four include the batch itself, and
        // fewer than four children can run at once.
        c.wrap = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "prlimit", "--nproc=4"};
        cases.push_back(c);
    }

    // Where open(O_TMPFILE) fails, the output is made under a name: a child
    // killed outright told its parent the name first, and the parent
    // removes it.
    c = {"no O_TMPFILE: a batch child killed by SIGKILL leaves nothing", {"batch", "--to", "png", "a.tga"}, 1,
         {"targa-host: a.tga: killed by signal 9; nothing written\n"}};
    // The shim makes open(O_TMPFILE) fail, and the hook then kills the child after 10 rows, when
    // the named temporary file exists. left is empty, so that file must be gone by the time the
    // batch ends.
    c.env = Preloaded({"TARGA_TEST_NO_TMPFILE=1", "TARGA_HOST_INTERRUPT_AFTER_ROWS=10",
                       "TARGA_HOST_INTERRUPT_SIGNAL=" + std::to_string(SIGKILL)});
    cases.push_back(c);

    c = {"no O_TMPFILE: a named temporary file, put in place", {"convert", "rgba.pam", "o.tga"}, 0, {""}, {"o.tga"}};
    c.env = Preloaded({"TARGA_TEST_NO_TMPFILE=1"});
    cases.push_back(c);

    // A replaced file's data synced before the rename, its folder after;
    // a new file not at all.
    c = {"replacing a file syncs it and its folder", {"convert", "a.tga", "o.png"}, 0, {""}, {"o.png", "tmp/syncs"}};
    c.prepare = [](const std::string& dir) { WriteOld(dir + "/o.png", 0644); };
    // The order is the point: the data must be on disk before the rename makes it the file of that
    // name, and the folder is synced after it, so that the rename lasts too. The log is written by
    // the shim, and itself counts among the files left.
    c.check = [](const std::string& dir, const HostRun&) { EXPECT_EQ(ReadText(dir + "/tmp/syncs"), "file\nfolder\n"); };
    c.syncLog = true;
    cases.push_back(c);
    // The previous case is changed instead of being assigned anew, so the arguments, the status
    // and syncLog stay. With prepare gone there is no o.png to replace. The log file is no longer
    // expected, so a single sync would create it and fail the comparison of the folder.
    c.what = "a new file is not synced";
    c.left = {"o.png"};
    c.prepare = nullptr;
    c.check = nullptr;
    cases.push_back(c);

    c = {"a link loop as the output", {"convert", "a.tga", "la.png"}, 1,
         {"targa-host: la.png: Too many levels of symbolic links\n"}, {"la.png", "lb.png"}};
    // Each link leads to the other, so following either never reaches a file and the kernel gives
    // up with ELOOP, whose words the case expects.
    c.prepare = [](const std::string& dir) {
        fs::create_symlink("lb.png", dir + "/la.png");
        fs::create_symlink("la.png", dir + "/lb.png");
    };
    c.check = [](const std::string& dir, const HostRun&) {
        EXPECT_TRUE(fs::is_symlink(dir + "/la.png"));
        EXPECT_TRUE(fs::is_symlink(dir + "/lb.png"));
    };
    cases.push_back(c);

    c = {"a file of two names: both keep it, written in place", {"convert", "a.tga", "o.png"}, 0,
         {"targa-host: o.png: note: written into in place, not replaced, since it has 2 names (hard links), which all "
          "keep it; a stop while it is written leaves it incomplete\n"},
         {"o.png", "o2.png"}};
    c.prepare = [](const std::string& dir) {
        // The mode is not what a new file would get under a common umask, so finding 0640
        // afterwards shows that the file was kept and not made anew.
        WriteOld(dir + "/o.png", 0640);
        fs::create_hard_link(dir + "/o.png", dir + "/o2.png");
    };
    c.check = [](const std::string& dir, const HostRun&) {
        // Equal inode numbers mean both names still belong to one file. A replacement by rename
        // would have given o.png a new inode and left the old bytes under o2.png.
        EXPECT_EQ(StatOf(dir + "/o.png").st_ino, StatOf(dir + "/o2.png").st_ino);
        EXPECT_EQ(ModeOf(dir + "/o.png"), 0640u);
        EXPECT_EQ(ByteAt(dir + "/o2.png", 1), 'P');
        host::Document doc;
        host::ImageReport report;
        // Decodes the file through the other name, which proves that it is complete, not just that
        // its first bytes changed.
        EXPECT_TRUE(host::ReadImage(dir + "/o2.png", host::ImageFormat::Png, doc, report)) << report.error;
    };
    cases.push_back(c);

    // Killed outright once the copy into the file is made, before it is
    // synced: the batch names the file left incomplete.
    c = {"a batch child killed while it writes a file in place: the file named incomplete",
         {"batch", "--to", "png", "a.tga"}, 1,
         {"targa-host: a.tga: killed by signal 9 while it wrote into a.png in place: a.png is incomplete\n",
          "0 of 1 files converted, 1 failed"},
         {"a.png", "a2.png"}};
    c.prepare = [](const std::string& dir) {
        WriteOld(dir + "/a.png", 0644);
        fs::create_hard_link(dir + "/a.png", dir + "/a2.png");
    };
    // The shim kills the process at its first sync, which comes after the bytes have been copied
    // into the file.
    c.env = Preloaded({"TARGA_TEST_KILL_AT_SYNC=1"});
    // An in-place write has already destroyed the old content, so the usual words "nothing
    // written" would be untrue and must not appear.
    c.check = [](const std::string&, const HostRun& run) {
        EXPECT_EQ(run.err.find("nothing written"), std::string::npos) << run.err;
    };
    cases.push_back(c);

    if (geteuid() == 0) {
        c = {"root onto another user's file keeps its owner and group", {"convert", "a.tga", "o.png"}, 0, {""},
             {"o.png"}};
        // Giving a file to another user takes root, so the case is added only for root. User and
        // group 65534 are the customary nobody.
        c.prepare = [](const std::string& dir) {
            WriteOld(dir + "/o.png", 0664);
            ASSERT_EQ(chown((dir + "/o.png").c_str(), 65534, 65534), 0);
        };
        // Replacing by rename would by itself give a file owned by root, so owner, group and mode
        // are each compared, and the 'P' shows that the new image is in the file.
        c.check = [](const std::string& dir, const HostRun&) {
            const struct stat st = StatOf(dir + "/o.png");
            EXPECT_EQ(st.st_uid, 65534u);
            EXPECT_EQ(st.st_gid, 65534u);
            EXPECT_EQ(st.st_mode & 07777, 0664u);
            EXPECT_EQ(ByteAt(dir + "/o.png", 1), 'P');
        };
        cases.push_back(c);

        // nobody may write the file but not its folder: the file is written
        // into, as cp writes it.
        c = {"a folder that cannot be written: its file written in place", {"convert", "a.tga", "ro/o.png"}, 0,
             {"targa-host: ro/o.png: note: written into in place, not replaced, since its folder cannot be written;"},
             {"ro", "ro/o.png"}};
        c.prepare = [](const std::string& dir) {
            // The case's folder stays root's, and 0755 lets others pass through and read but not
            // create anything. The user the program runs as needs that much to reach a.tga and ro.
            ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
            ASSERT_EQ(chown((dir + "/tmp").c_str(), 65534, 65534), 0);
            // The folder ro belongs to root, while the file in it is given to 65534: the process
            // can write the file but can neither create a temporary file beside it nor rename over
            // it.
            fs::create_directory(dir + "/ro");
            WriteOld(dir + "/ro/o.png", 0644);
            ASSERT_EQ(chown((dir + "/ro/o.png").c_str(), 65534, 65534), 0);
        };
        c.wrap = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        c.check = [](const std::string& dir, const HostRun&) { EXPECT_EQ(ByteAt(dir + "/ro/o.png", 1), 'P'); };
        cases.push_back(c);

        // nobody may write root's group-writable file and its folder, but may
        // not give a new file root as its owner: the file is written into.
        c = {"an owner the process cannot give: the file written in place", {"convert", "a.tga", "o.png"}, 0,
             {"targa-host: o.png: note: written into in place, not replaced, since its owner cannot be given to a new "
              "file;"},
             {"o.png"}};
        c.prepare = [](const std::string& dir) {
            for (const std::string& path : {dir, dir + "/tmp"})
                ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
            WriteOld(dir + "/o.png", 0664);
            // Owner root, group 65534, mode 0664: the process may write it through the group. A
            // new file would be owned by 65534, and only a privileged process may give a file to
            // root, so a replacement could not keep the owner.
            ASSERT_EQ(chown((dir + "/o.png").c_str(), 0, 65534), 0);
        };
        c.wrap = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        c.check = [](const std::string& dir, const HostRun&) {
            const struct stat st = StatOf(dir + "/o.png");
            // The owner is still root after the run, and the 'P' below shows that the content is
            // new, which together mean that the file was written into.
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_gid, 65534u);
            EXPECT_EQ(ByteAt(dir + "/o.png", 1), 'P');
        };
        cases.push_back(c);

        // fs.protected_symlinks at 1, Debian's default, for this case alone:
        // a link another user planted in a sticky world-writable folder is
        // not followed, for root either, as the kernel decides it.
        // (Only where the setting may be written: not in a container whose
        // /proc/sys is read-only.)
        auto setting = std::make_shared<std::unique_ptr<SysctlSet>>();
        c = {"a link planted in a sticky folder is refused (fs.protected_symlinks)",
             {"convert", "a.tga", "sticky/o.png"}, 1, {"targa-host: sticky/o.png: Permission denied\n"},
             {"sticky", "sticky/o.png", "victim.png"}};
        // The setting is changed here and not while the table is built, so the other cases run
        // with the system's own value. The shared pointer starts out holding nothing and is filled
        // at this point.
        c.prepare = [setting](const std::string& dir) {
            fs::create_directory(dir + "/sticky");
            ASSERT_EQ(chmod((dir + "/sticky").c_str(), 01777), 0);
            WriteOld(dir + "/victim.png", 0644);
            fs::create_symlink(dir + "/victim.png", dir + "/sticky/o.png");
            // lchown changes the link itself, where chown would change victim.png. The kernel
            // refuses to follow a link in a sticky, world-writable folder when its owner is
            // neither the one following it nor the folder's owner; both of those are root here, so
            // the link has to belong to someone else.
            ASSERT_EQ(lchown((dir + "/sticky/o.png").c_str(), 65534, 65534), 0);
            *setting = std::make_unique<SysctlSet>("/proc/sys/fs/protected_symlinks", "1");
            ASSERT_TRUE((*setting)->set()) << "fs.protected_symlinks cannot be set here";
        };
        c.check = [setting](const std::string& dir, const HostRun&) {
            // Puts the old value back as soon as the run is over, before anything is compared.
            setting->reset();
            EXPECT_EQ(ReadText(dir + "/victim.png"), kOld);
        };
        if (access("/proc/sys/fs/protected_symlinks", W_OK) == 0)
            cases.push_back(c);
    }

    c = {"a batch started with SIGCHLD ignored ends", {"batch", "--to", "png", "-j", "2", "a.tga", "b.tga"}, 0,
         {"2 of 2 files converted"}, {"a.png", "b.png"}};
    // With SIGCHLD ignored the kernel discards the statuses of ended children, and waiting for one
    // then ends in ECHILD. The setting is inherited across exec, so the batch has to deal with it
    // itself to learn that its two children succeeded.
    c.wrap = {"env", "--ignore-signal=CHLD"};
    cases.push_back(c);

    // The block file is both present and read-only, so two refusals would apply. The expected
    // words are those of --no-clobber, which must be looked at first.
    c = {"--extract-resource-block keeps a file under -n, and OUT is not written",
         {"convert", "-n", "--extract-resource-block", "blk", "r.tga", "o.png"}, 1,
         {"targa-host: blk: the file exists and --no-clobber keeps it\n"}, {"r.tga", "blk"}};
    c.prepare = [tgaBlock](const std::string& dir) {
        tgaBlock(dir);
        WriteOld(dir + "/blk", 0444);
    };
    c.check = [](const std::string& dir, const HostRun&) { EXPECT_EQ(ReadText(dir + "/blk"), kOld); };
    cases.push_back(c);

    c = {"--extract-resource-block refuses a read-only file", {"convert", "--extract-resource-block", "blk", "r.tga",
                                                               "o.png"},
         1, {"targa-host: blk: Permission denied: the file is read-only (--force replaces it)\n"}, {"r.tga", "blk"}};
    c.prepare = [tgaBlock](const std::string& dir) {
        tgaBlock(dir);
        WriteOld(dir + "/blk", 0444);
    };
    cases.push_back(c);

    // r.tga is fine and o.png could be written, but the folder for the block is missing. left
    // names only r.tga, so the block's destination must be tried before OUT appears.
    c = {"a block that cannot be written keeps OUT from being written",
         {"convert", "--extract-resource-block", "missing/blk", "r.tga", "o.png"}, 1,
         {"targa-host: missing/blk: cannot create a file there: No such file\n"}, {"r.tga"}};
    c.prepare = tgaBlock;
    cases.push_back(c);

    // $TMPDIR a file system of 16 KiB of its own (tmpfs in a mount namespace
    // that ends with the run), far smaller than the copies made there.
    if (RunProgram({"unshare", "-m", "true"}, {}, RunHow{}).status == 0) {
        // The mount is made relative to the working folder, which is the case's own. It is seen
        // only inside the new namespace, so the listing taken afterwards looks at the plain tmp
        // folder underneath, and the mount goes away with the last process in the namespace.
        const std::vector<std::string> smallTmp = {"unshare", "-m", "sh", "-c",
                                                   "mount -t tmpfs -o size=16k tmpfs tmp && exec \"$0\" \"$@\""};
        // The pixels of a.tga alone are 128 * 128 * 3 = 49152 bytes, three times what fits into
        // the 16 KiB.
        c = {"a full $TMPDIR while a TGA for stdout is written there", {"convert", "--to", "tga", "a.tga", "-"}, 1,
             {": disk full (dskFulErr) (result -34 at Write Continue); standard output is written here first (TMPDIR "
              "names the folder)\n"}};
        c.wrap = smallTmp;
        c.check = [](const std::string& dir, const HostRun& run) {
            // rfind from position 0 matches only at the very start, so this asks whether stderr
            // begins with the program's name and the temporary folder's path. The path differs
            // from run to run, so it cannot stand in the table.
            EXPECT_EQ(run.err.rfind("targa-host: " + dir + "/tmp: ", 0), 0u) << run.err;
            // The TGA is finished in the temporary folder before a byte goes to standard output,
            // so a failure there must leave stdout empty.
            EXPECT_EQ(run.out, "");
        };
        cases.push_back(c);
        c = {"a full $TMPDIR while standard input is copied there", {"convert", "-", "o.png"}, 1,
             {": cannot write the copy: disk full (No space left on device); standard input is copied here first "
              "(TMPDIR names the folder)\n"},
             {}, "a.tga"};
        c.wrap = smallTmp;
        c.check = [](const std::string& dir, const HostRun& run) {
            EXPECT_EQ(run.err.rfind("targa-host: " + dir + "/tmp: ", 0), 0u) << run.err;
        };
        cases.push_back(c);
    }

    // On a terminal a batch shows one line, redrawn as files end, and clears
    // it before anything else is said.
    c = {"a batch's progress line on a terminal", {"batch", "-j", "1", "--to", "png", "a.tga", "fake.tga", "b.tga"},
         1,
         {"\rconverting [", "] 0 of 3 files", "] 1 of 3 files", "] 3 of 3 files",
          "\r\033[Ktarga-host: 2 of 3 files converted, 1 failed\r\n"},
         {"a.png", "b.png"}};
    // A terminal turns each newline into a carriage return and a newline, which is why the
    // expected summary ends in \r\n. The words before it, \r\033[K, go back to the start of the
    // line and erase it.
    c.terminal = true;
    c.check = [](const std::string&, const HostRun& run) {
        // The failure's line stands on a line of its own.
        EXPECT_NE(run.err.find("\r\033[Ktarga-host: fake.tga: "), std::string::npos) << run.err;
    };
    cases.push_back(c);

    // The same as the case before, with one good file: -q must leave the terminal without even the
    // control sequences that draw and clear the line.
    c = {"-q: no progress line on a terminal", {"batch", "-q", "--to", "png", "a.tga"}, 0, {""}, {"a.png"}};
    c.terminal = true;
    cases.push_back(c);

#if !defined(__SANITIZE_ADDRESS__)
    // An address-space limit (which a sanitizer's shadow memory cannot run
    // under) makes the block's allocation fail, with standard input staged.
    c = {"an allocation failure while standard input is staged", {"convert", "--resource-block", "/dev/zero", "-",
                                                                   "o.tga"},
         1, {"targa-host: /dev/zero: cannot read the image-resource block: not enough memory"}, {}, "a.tga"};
    // /dev/zero never ends, so reading the block from it grows a buffer until the address-space
    // limit refuses more. The input's staged copy must be gone from tmp afterwards.
    c.wrap = {"prlimit", "--as=400000000"};
    cases.push_back(c);

    // A bottom-up file for PAM on standard output is held whole until its
    // top row: 400 MB here, which the limit refuses.
    c = {"memory that runs out names the input", {"convert", "--to", "pam", "big.tga", "-"}, 1,
         {"targa-host: big.tga: not enough memory to convert it; nothing written\n"}, {"big.tga"}};
    // The descriptor is left at 0, which means bottom-up. Decoded, the image is 20000 * 20000 =
    // 400 million bytes, above the limit of 300 million, while the file itself is only about 6 MB.
    c.prepare = [](const std::string& dir) { testutil::WriteFileBytes(dir + "/big.tga", RleGrayTga(20000, 20000)); };
    c.wrap = {"prlimit", "--as=300000000"};
    cases.push_back(c);
#endif
    return cases;
}

// Runs each case in turn: fresh folder, prepare, listing, run, then status, words, files and
// check. The listing must come after prepare and before the run, or the names expected would be
// wrong. Most comparisons are not fatal, so one failing case does not keep the later ones from
// running.
TEST(CommandLines, EachGivesItsStatusWordsAndFiles)
{
    // 250 letters and ".png" make 254 bytes, where Linux allows 255 in a name. A temporary name
    // made by adding more than one letter to the output's name would not fit.
    const std::string longName = std::string(250, 'n') + ".png";
    const std::vector<Case> cases = {
        // Pipes and the option conventions.
        {"a TGA to a PNG on stdout", {"convert", "--to", "png", "a.tga", "-"}, 0, {""}, {}, "", "\x89PNG\r\n",
         {}, nullptr,
         [](const std::string& dir, const HostRun& run) {
             // The reader takes a path, so the captured output is written to a file first. That
             // file is not counted as left behind, since the folder has been compared by then.
             testutil::WriteFileBytes(dir + "/piped.png", Bytes(run.out.begin(), run.out.end()));
             host::Document doc;
             host::ImageReport report;
             ASSERT_TRUE(host::ReadImage(dir + "/piped.png", host::ImageFormat::Png, doc, report)) << report.error;
             EXPECT_EQ(doc.cols(), 128);
             // a.tga's few colours: a palette loses nothing.
             EXPECT_EQ(doc.modeName(), "indexed");
         }},
        {"a TGA from stdin", {"convert", "-", "o.png"}, 0, {""}, {"o.png"}, "a.tga"},
        // PAM, PPM, PGM and PNG go to stdout as they are made: nothing is
        // staged, so $TMPDIR need not even exist; a TGA file is staged there.
        {"PAM to stdout, not staged", {"convert", "--to", "pam", "a.tga", "-"}, 0,
         {"targa-host: standard output: note: the input's image ID, author, comments, date, job name and software are "
          "not kept: a PAM file holds no text\n"},
         {}, "", "P7\nWIDTH 128\n",
         {"TMPDIR=missing"}},
        {"PNG to stdout, not staged", {"convert", "--to", "png", "a.tga", "-"}, 0, {""}, {}, "", "\x89PNG",
         {"TMPDIR=missing"}},
        {"TGA to stdout is staged", {"convert", "--to", "tga", "gray.pgm", "-"}, 1,
         {"targa-host: standard output: cannot make a temporary file in missing: No such file\n"}, {}, "", "",
         {"TMPDIR=missing"}},
        {"a top-down TGA streams to stdout through one band", {"convert", "--to", "pgm", "big.tga", "-"}, 0, {""},
         {"big.tga"}, "", "P5\n10000 3000\n255\n", {},
         [](const std::string& dir) { testutil::WriteFileBytes(dir + "/big.tga", RleGrayTga(10000, 3000, 0x20)); },
         [](const std::string&, const HostRun& run) {
             // The header "P5\n10000 3000\n255\n" is 3 + 11 + 4 = 18 bytes, followed by one byte
             // per pixel, so a lost or doubled row would show.
             EXPECT_EQ(run.out.size(), 18u + 10000u * 3000u);
#if !defined(__SANITIZE_ADDRESS__)
             // A limit of 16 MiB against 30 million bytes of pixels: holding the whole image would
             // break it, holding a band of rows does not. The sanitizer's own memory would spoil
             // the figure, so its builds skip this.
             EXPECT_LT(run.maxRssKiB, 16 * 1024);
#endif
             // A figure of 0 would mean that nothing was measured, and the limit above would then
             // pass without proof.
             EXPECT_GT(run.maxRssKiB, 0);
         },
         true},
        {"a PNG from stdin, known by its signature", {"convert", "-", "o.tga"}, 0, {"transparency kept"}, {"o.tga"},
         "alpha.png"},
        {"stdin to stdout, --opt=value", {"convert", "--to=pam", "-", "-"}, 0,
         {"are not kept: a PAM file holds no text\n"}, {}, "b.tga", "P7\nWIDTH 128\n"},
        {"a '-' output needs a format", {"convert", "a.tga", "-"}, 2,
         {"a '-' output needs --to", "try 'targa-host convert --help'"}},
        {"-- ends the options", {"convert", "--", "-a.tga", "o.png"}, 0, {""}, {"-a.tga", "o.png"}, "", "", {},
         [](const std::string& dir) { fs::copy_file(dir + "/a.tga", dir + "/-a.tga"); }},
        {"convert --help", {"convert", "--help"}, 0, {""}, {}, "", "copied to a temporary file first"},
        {"info --help", {"info", "-h"}, 0, {""}, {}, "", "usage: targa-host info"},
        {"an unknown option is one line and a hint", {"convert", "--bogus", "a.tga", "o.png"}, 2,
         {"targa-host: convert: unknown option '--bogus'\ntry 'targa-host convert --help'\n"}},
        {"re-saving a TGA says what is not kept", {"convert", "a.tga", "o.tga"}, 0,
         {"o.tga: note: the input's image ID (26 bytes) is not kept", "extension area"}, {"o.tga"}},
        {"-q silences notes", {"convert", "-q", "a.tga", "o.tga"}, 0, {""}, {"o.tga"}},

        // Many files.
        {"one bad file among good ones, four at a time",
         {"batch", "--to", "png", "-j", "4", "a.tga", "b.tga", "fake.tga", "c.tga"}, 1,
         {"targa-host: fake.tga: ", "it looks like a PNG file", "3 of 4 files converted, 1 failed"},
         {"c.tga", "a.png", "b.png", "c.png"}, "", "", {},
         [](const std::string& dir) { fs::copy_file(dir + "/a.tga", dir + "/c.tga"); },
         [](const std::string&, const HostRun& run) { EXPECT_EQ(Lines(run.err), 2) << run.err; }},
        {"many files into a folder", {"batch", "--to", "pam", "-o", "out", "a.tga", "b.tga"}, 0,
         {"2 of 2 files converted"}, {"out", "out/a.pam", "out/b.pam"}, "", "", {},
         [](const std::string& dir) { fs::create_directory(dir + "/out"); }},
        {"many files to TGA", {"batch", "--to", "tga", "alpha.png", "gray.pgm"}, 0, {"2 of 2 files converted"},
         {"alpha.tga", "gray.tga"}},
        {"an output that would be its input", {"batch", "--to", "tga", "a.tga"}, 1,
         {"a.tga: the output would replace the input itself", "0 of 1 files converted, 1 failed"}},
        {"-o . is the input's own folder", {"batch", "--to", "tga", "-o", ".", "a.tga"}, 1,
         {"a.tga: the output would replace the input itself", "0 of 1 files converted, 1 failed"}},
        {"-n skips an existing output, counted as skipped", {"batch", "--to", "png", "-n", "a.tga", "b.tga"}, 0,
         {"targa-host: a.png: note: skipped: it exists, and --no-clobber keeps it\n",
          "targa-host: 1 of 2 files converted, 1 skipped\n"},
         {"a.png", "b.png"}, "", "", {}, [](const std::string& dir) { WriteOld(dir + "/a.png", 0644); },
         [](const std::string& dir, const HostRun&) { EXPECT_EQ(ReadText(dir + "/a.png"), kOld); }},
        {"skipped and failed counted apart", {"batch", "--to", "png", "-n", "a.tga", "fake.tga"}, 1,
         {"targa-host: 0 of 2 files converted, 1 skipped, 1 failed\n"}, {"a.png"}, "", "", {},
         [](const std::string& dir) { WriteOld(dir + "/a.png", 0644); }},
        {"-q silences the summary", {"batch", "-q", "--to", "png", "a.tga", "b.tga"}, 0, {""}, {"a.png", "b.png"}},
        {"-qn: bundled flags", {"batch", "-qn", "--to", "png", "a.tga", "b.tga"}, 0, {""}, {"a.png", "b.png"}, "", "",
         {}, [](const std::string& dir) { WriteOld(dir + "/a.png", 0644); },
         [](const std::string& dir, const HostRun&) { EXPECT_EQ(ReadText(dir + "/a.png"), kOld); }},
        {"-j8: a value attached", {"batch", "-j8", "--to", "pam", "a.tga", "b.tga"}, 0, {"2 of 2 files converted"},
         {"a.pam", "b.pam"}},
        {"an unknown letter among bundled flags", {"batch", "-qz", "--to", "png", "a.tga"}, 2,
         {"targa-host: batch: unknown option '-z' in '-qz'\n"}},
        {"a dry run says each file in the inputs' order", {"batch", "--dry-run", "-j", "4", "--to", "tga", "rgba.pam",
                                                           "gray.pgm", "alpha.png"},
         0, {"targa-host: dry run: 3 of 3 files would be converted; nothing written\n"}, {}, "", "", {}, nullptr,
         [](const std::string&, const HostRun& run) {
             // The sizes are the 18-byte header, the pixels and the 26-byte footer: 300 * 64 * 4 =
             // 76800, 3 * 5 = 15 and 3 * 4 = 12. Four files may be worked on at once, yet the
             // lines must follow the command line, so the output is compared as a whole.
             EXPECT_EQ(run.out, "rgba.tga: 76844 bytes (dry run: nothing written)\n"
                                "gray.tga: 59 bytes (dry run: nothing written)\n"
                                "alpha.tga: 56 bytes (dry run: nothing written)\n");
         }},
        {"a dry run says what it would skip and what would fail",
         {"batch", "--dry-run", "-n", "--to", "png", "a.tga", "b.tga", "fake.tga"}, 1,
         {"targa-host: fake.tga: ", "targa-host: dry run: 1 of 3 files would be converted, 1 skipped, 1 would fail; "
                                    "nothing written\n"},
         {"a.png"}, "", "", {}, [](const std::string& dir) { WriteOld(dir + "/a.png", 0644); },
         [](const std::string& dir, const HostRun& run) {
             // Only the two files that would not fail have a line on stdout; fake.tga is spoken of
             // on stderr. The old a.png is compared below, since a dry run must not touch it.
             EXPECT_EQ(run.out, "a.png: would be skipped: it exists, and --no-clobber keeps it (dry run: nothing "
                                "written)\n"
                                "b.png: a PNG file of 128 x 128 pixels (dry run: nothing written)\n");
             EXPECT_EQ(ReadText(dir + "/a.png"), kOld);
         }},
        {"batch needs --to", {"batch", "a.tga"}, 2, {"targa-host: batch needs --to tga|png|pam|ppm|pgm"}},
        {"batch takes no standard input", {"batch", "--to", "png", "-"}, 2,
         {"batch: standard input cannot be one of many files"}},
        {"batch refuses --depth for another format", {"batch", "--to", "png", "--depth", "16", "a.tga"}, 2,
         {"batch: --depth and --resource-block apply to saving .tga files"}},

        // One meaning per command line.
        {"--to writes OUT in its format whatever its name", {"convert", "--to", "png", "a.tga", "picture.out"}, 0,
         {""}, {"picture.out"}, "", "", {}, nullptr,
         [](const std::string& dir, const HostRun&) { EXPECT_EQ(ByteAt(dir + "/picture.out", 1), 'P'); }},
        {"convert of three files names batch", {"convert", "a.tga", "b.tga", "o.png"}, 2,
         {"targa-host: convert takes one input and one output, not 3 files; for many files: targa-host batch --to "
          "FMT IN...\n"}},
        {"the old many-files form names batch", {"convert", "--to", "png", "a.tga", "b.tga", "fake.tga"}, 2,
         {"convert takes one input and one output, not 3 files"}},
        {"the old form of one file names batch", {"convert", "--to", "png", "a.tga"}, 2,
         {"convert needs an input and an output file; for IN beside itself as PNG: targa-host batch --to png IN\n"}},
        {"--to over an existing file its name says is another format", {"convert", "--to", "png", "a.tga", "b.tga"},
         2, {"targa-host: convert: b.tga exists and its name says TGA: --to png would write a PNG file over it"}, {},
         "", "", {}, nullptr, [](const std::string& dir, const HostRun&) { EXPECT_EQ(ByteAt(dir + "/b.tga", 2), 1); }},
        {"--to ppm onto an existing .pnm, as onto a new one", {"convert", "-q", "--to", "ppm", "a.tga", "o.pnm"}, 0, {""},
         {"o.pnm"}, "", "", {}, [](const std::string& dir) { WriteOld(dir + "/o.pnm", 0644); },
         [](const std::string& dir, const HostRun&) { EXPECT_EQ(ReadText(dir + "/o.pnm").substr(0, 3), "P6\n"); }},
        {"-o is batch's", {"convert", "-o", "out", "a.tga", "o.png"}, 2,
         {"targa-host: convert: unknown option '-o'; batch takes it (targa-host help batch)\n"}},
        {"a dry run of a TGA to PNG", {"convert", "--dry-run", "a.tga", "o.png"}, 0, {""}, {}, "",
         "o.png: a PNG file of 128 x 128 pixels (dry run: nothing written)\n"},

        // Help.
        {"help COMMAND is COMMAND --help", {"help", "batch"}, 0, {""}, {}, "", "usage: targa-host batch --to FMT"},
        {"help alone lists the commands", {"help"}, 0, {""}, {}, "", "\ncommands:\n  selectors"},
        {"help of no such command", {"help", "nosuch"}, 2, {"targa-host: help: unknown command 'nosuch'\n"}},
        {"about --help lists every option", {"about", "--help"}, 0, {""}, {}, "", "  --script TEXT"},
        {"options: --depth for an indexed document", {"options", "--mode", "indexed", "--depth", "16"}, 2,
         {"targa-host: options: --depth applies to RGB documents (--mode rgb): an indexed image is saved at 8 bits "
          "per pixel\n"}},
        {"./a.tga is the input by another name", {"convert", "a.tga", "./a.tga"}, 1,
         {"targa-host: a.tga: the output would replace the input itself\n"}},
        {"a hard link to the input", {"convert", "a.tga", "h.tga"}, 1,
         {"targa-host: a.tga: the output would replace the input itself\n"}, {"h.tga"}, "", "", {},
         [](const std::string& dir) { fs::create_hard_link(dir + "/a.tga", dir + "/h.tga"); },
         [](const std::string& dir, const HostRun&) { EXPECT_EQ(ByteAt(dir + "/a.tga", 2), 2); }},
        {"a symbolic link to the input", {"convert", "--to", "tga", "a.tga", "l.tga"}, 1,
         {"targa-host: a.tga: the output would replace the input itself\n"}, {"l.tga"}, "", "", {},
         [](const std::string& dir) { fs::create_symlink("a.tga", dir + "/l.tga"); }},
        {"the input named twice is rewritten in place", {"convert", "-q", "a.tga", "a.tga"}, 0, {""}, {}, "", "", {},
         nullptr, [](const std::string& dir, const HostRun&) { EXPECT_EQ(ByteAt(dir + "/a.tga", 0), 0); }},
        {"info of many files", {"info", "a.tga", "b.tga"}, 0, {""}, {}, "", "\nb.tga\n  type                 1"},

        // info.
        {"info --json", {"info", "--json", "a.tga"}, 0, {""}, {}, "", "\"author\":\"Ricky True\"", {}, nullptr,
         [](const std::string&, const HostRun& run) {
             EXPECT_EQ(Lines(run.out), 1);
             EXPECT_NE(run.out.find("\"imageId\":\"Truevision(R) Sample Image\""), std::string::npos);
             EXPECT_NE(run.out.find("\"software\":\"TGAEdit\""), std::string::npos);
         }},
        {"info --json of a name that is not UTF-8: each bad byte as \\udcXX", {"info", "--json", "\xff\xc3\xa9\xed\xa0\x80\".tga"},
         0, {""}, {"\xff\xc3\xa9\xed\xa0\x80\".tga"}, "", "\"file\":\"\\udcff\xc3\xa9\\udced\\udca0\\udc80\\\".tga\"", {},
         [](const std::string& dir) { fs::copy_file(dir + "/a.tga", dir + "/\xff\xc3\xa9\xed\xa0\x80\".tga"); }},
        {"text info escapes a quote in a field", {"info", "q.tga"}, 0, {""}, {"q.tga"}, "",
         "  author               \"Ricky \\\"RT\\\" True\"\n", {},
         [](const std::string& dir) {
             Bytes tga = testutil::ReadFileBytes(dir + "/a.tga");
             // The last 26 bytes of a TGA 2.0 file are its footer, which begins with the position
             // of the extension area, low byte first. Two of the four bytes are enough here, as
             // a.tga has 62007 bytes and each position in it is below 65536.
             const std::size_t area = tga[tga.size() - 26] | (std::size_t{tga[tga.size() - 25]} << 8);
             const std::string author = "Ricky \"RT\" True";
             // The area begins with its own size in two bytes, and the author's name follows,
             // hence + 2. The new name has 15 bytes and the field 41, so the neighbouring fields
             // are untouched and the file keeps its length.
             std::copy(author.begin(), author.end(), tga.begin() + static_cast<std::ptrdiff_t>(area + 2));
             testutil::WriteFileBytes(dir + "/q.tga", tga);
         }},
        {"info of a 20000 x 20000 file", {"info", "big.tga"}, 0, {""}, {"big.tga"}, "", "20000 x 20000 pixels", {},
         [](const std::string& dir) { testutil::WriteFileBytes(dir + "/big.tga", RleGrayTga(20000, 20000)); },
         [](const std::string&, const HostRun& run) {
#if !defined(__SANITIZE_ADDRESS__)
             // 400 million pixels within 16 MiB: without --check, info describes the file and does
             // not hold its decoded image.
             EXPECT_LT(run.maxRssKiB, 16 * 1024);
#endif
             EXPECT_GT(run.maxRssKiB, 0);
             // The line on decoding belongs to --check, the next case but one; here it must not
             // appear, as nothing was decoded.
             EXPECT_EQ(run.out.find("check"), std::string::npos);
         },
         true},
        {"info of a file cut short: the pixel data runs past its end", {"info", "--format", "%[opens]\n", "cut.tga"}, 1,
         {"targa-host: cut.tga: does not open: the pixel data (49152 bytes from byte 44) runs past the end of the file "
          "(30000 bytes): it is cut short\n"},
         {"cut.tga"}, "", "false\n", {},
         [](const std::string& dir) {
             Bytes file = testutil::ReadFileBytes(dir + "/a.tga");
             // The pixels begin at byte 44, after the 18-byte header and the 26-byte image ID, and
             // need 49152 bytes, so they would end at 49196. At 30000 the header and ID are whole,
             // and the end falls within the pixels.
             file.resize(30000);
             testutil::WriteFileBytes(dir + "/cut.tga", file);
         }},
        {"info --check decodes it", {"info", "--check", "big.tga"}, 0, {""}, {"big.tga"}, "", "all 20000 rows decode",
         {}, [](const std::string& dir) { testutil::WriteFileBytes(dir + "/big.tga", RleGrayTga(20000, 20000)); }},
        {"info - reads standard input", {"info", "-"}, 0, {""}, {}, "a.tga",
         "standard input\n  type                 2 (true-colour)\n"},
        {"info --json names standard input", {"info", "--json", "-"}, 0, {""}, {}, "b.tga",
         "{\"extension\":{\"attributesType\":0,"},
        {"info - twice", {"info", "-", "-"}, 2, {"info: '-' (standard input) may be given once"}},
        {"info --one-line, a line a file", {"info", "--one-line", "a.tga", "b.tga"}, 0, {""}, {}, "", "", {}, nullptr,
         [](const std::string&, const HostRun& run) {
             // Compared whole, so there must be exactly one line a file, in the order given, and
             // nothing else on stdout.
             EXPECT_EQ(run.out, "a.tga: 128 x 128 true-colour, 24 bits, compression none, 62007 bytes\n"
                                "b.tga: 128 x 128 colour-mapped, 8 bits, compression none, 21559 bytes\n");
         }},
        {"info of a PNG named .tga shows no header", {"info", "fake.tga"}, 1,
         {"targa-host: fake.tga: does not open: malformed file (result -30501 at Read Start); it looks like a PNG "
          "file, not a TGA file\n"},
         {}, "", "", {}, nullptr, [](const std::string&, const HostRun& run) { EXPECT_EQ(run.out, ""); }},
        {"info of a GIF named .tga says why it is no TGA", {"info", "--one-line", "gif.tga"}, 1,
         {"targa-host: gif.tga: does not open: malformed file (result -30501 at Read Start); not a TGA file: its "
          "colour-map type is 73, where a TGA file has 0 or 1\n"},
         {"gif.tga"}, "", "", {},
         [](const std::string& dir) {
             // Read as a TGA header, the second byte is the colour-map type, and here it is the
             // letter 'I', 73, which is the number in the expected words. The file's 25 bytes are
             // more than a TGA header's 18, so it is not refused for being short.
             testutil::WriteFileBytes(dir + "/gif.tga", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0,
                                                         0, 0, 0xff, 0xff, 0xff, '!', 0xf9, 4, 1, 0, 0});
         },
         [](const std::string&, const HostRun& run) { EXPECT_EQ(run.out, ""); }},
        {"info --json of a PNG named .tga: its size, no header", {"info", "--json", "fake.tga"}, 1,
         {"it looks like a PNG file"}, {}, "", "", {}, nullptr,
         [](const std::string& dir, const HostRun& run) {
             // The size is asked of the file system because a PNG's length depends on the
             // compression library, while the rest of the line is fixed, down to the order of the
             // keys.
             EXPECT_EQ(run.out, "{\"error\":\"malformed file (result -30501 at Read Start); it looks like a PNG file, "
                                "not a TGA file\",\"file\":\"fake.tga\",\"fileSize\":" +
                                    std::to_string(fs::file_size(dir + "/fake.tga")) + ",\"opens\":false}\n");
         }},
        {"--format with identify's letters", {"info", "--format", "%w", "a.tga"}, 2,
         {"info: --format: '%w': a field is named, as %[width] (and %% is a %)"}},
        {"--format without its closing bracket", {"info", "--format", "%[width", "a.tga"}, 2,
         {"info: --format: '%[width' has no closing ']'"}},
        {"--format needs a text", {"info", "a.tga", "--format"}, 2, {"info: --format needs a value"}},
        {"one output at a time", {"info", "--json", "--one-line", "a.tga"}, 2,
         {"info: --json, --one-line and --format each choose the output; give one"}},

        // Nothing lost without a word.
        {"palette transparency becomes alpha", {"convert", "alpha.png", "o.tga"}, 0,
         {"alpha.png: note: the palette's transparency kept as an alpha channel"}, {"o.tga"}, "", "", {}, nullptr,
         [](const std::string& dir, const HostRun&) { EXPECT_EQ(ByteAt(dir + "/o.tga", 16), 32); }},
        {"alpha saved at 24 bits", {"convert", "--depth", "24", "rgba.pam", "o.tga"}, 0,
         {"o.tga: note: alpha dropped: a 24-bit file holds no alpha"}, {"o.tga"}},
        {"--depth on a gray image saves nothing", {"convert", "--depth", "16", "gray.pgm", "o.tga"}, 1,
         {"--depth applies to RGB images only; nothing saved"}},
        {"a 16-bit TGA re-saved at 24 bits says so", {"convert", "c16.tga", "o.tga"}, 0,
         {"targa-host: o.tga: note: the input's 16-bit pixels are saved at 24 bits per pixel (--depth 16 keeps its "
          "depth)\n"},
         {"c16.tga", "o.tga"}, "", "", {},
         [](const std::string& dir) { testutil::WriteFileBytes(dir + "/c16.tga", TrueColourTga(3, 16, 0)); },
         [](const std::string& dir, const HostRun&) { EXPECT_EQ(ByteAt(dir + "/o.tga", 16), 24); }},
        {"--depth 16 keeps it, and nothing is said", {"convert", "--depth", "16", "c16.tga", "o.tga"}, 0, {""},
         {"c16.tga", "o.tga"}, "", "", {},
         [](const std::string& dir) { testutil::WriteFileBytes(dir + "/c16.tga", TrueColourTga(3, 16, 0)); }},
        {"32 bits, no alpha bits declared, every alpha 0: said to be transparent", {"convert", "t32.tga", "o.png"}, 0,
         {"targa-host: t32.tga: note: the header declares no alpha bits and every pixel's alpha byte is 0: read as "
          "fully transparent\n"},
         {"t32.tga", "o.png"}, "", "", {},
         [](const std::string& dir) { testutil::WriteFileBytes(dir + "/t32.tga", TrueColourTga(3, 32, 0)); }},
        {"the same re-saved as TGA", {"convert", "t32.tga", "o.tga"}, 0,
         {"targa-host: t32.tga: note: the header declares no alpha bits"}, {"t32.tga", "o.tga"}, "", "", {},
         [](const std::string& dir) { testutil::WriteFileBytes(dir + "/t32.tga", TrueColourTga(3, 32, 0)); }},
        {"alpha bits declared: transparency meant, nothing said", {"convert", "a32.tga", "o.pam"}, 0, {""},
         {"a32.tga", "o.pam"}, "", "", {},
         [](const std::string& dir) { testutil::WriteFileBytes(dir + "/a32.tga", TrueColourTga(3, 32, 8)); }},
        {"an alpha byte that is not 0: nothing said", {"convert", "o32.tga", "o.png"}, 0, {""}, {"o32.tga", "o.png"},
         "", "", {},
         [](const std::string& dir) { testutil::WriteFileBytes(dir + "/o32.tga", TrueColourTga(3, 32, 0, 255)); }},
        {"to PPM the alpha is dropped, and only that is said", {"convert", "t32.tga", "o.ppm"}, 0,
         {"targa-host: o.ppm: note: a PPM file has no alpha channel: alpha dropped\n"}, {"t32.tga", "o.ppm"}, "", "",
         {}, [](const std::string& dir) { testutil::WriteFileBytes(dir + "/t32.tga", TrueColourTga(3, 32, 0)); },
         [](const std::string&, const HostRun& run) { EXPECT_EQ(Lines(run.err), 1) << run.err; }},

        // Too wide to save: refused from the header, before any pixel is
        // decoded (the PNG's data ends after its first row), with the depth
        // that holds it.
        {"a PNG 30000 pixels wide, too wide at 24 bits", {"convert", "cut.png", "o.tga"}, 1,
         {"targa-host: o.tga: an image 30000 pixels wide is too wide to save at 24 bits per pixel; the widest image "
          "each depth can hold is 16383 pixels at 32 bits, 21844 at 24, 30000 at 16 and 8; --depth 16 saves it "
          "(result -30500)\n"},
         {"cut.png"}, "", "", {}, [](const std::string& dir) { WriteCutPng(dir + "/cut.png", 30000, 30000); }},
        {"--depth 16 gets past the width, to the pixels", {"convert", "--depth", "16", "cut.png", "o.tga"}, 1,
         {"targa-host: cut.png: not a readable PNG file: Not enough image data\n"}, {"cut.png"}, "", "", {},
         [](const std::string& dir) { WriteCutPng(dir + "/cut.png", 30000, 30000); }},
        {"21844 pixels wide saves at 24 bits", {"convert", "edge.pam", "o.tga"}, 0, {""}, {"edge.pam", "o.tga"}, "",
         "", {}, [](const std::string& dir) { WriteImage(dir + "/edge.pam", Pattern(modeRGB, 3, 1, 21844)); }},
        {"21845 does not", {"convert", "edge.pam", "o.tga"}, 1, {"an image 21845 pixels wide is too wide to save at 24"},
         {"edge.pam"}, "", "", {},
         [](const std::string& dir) { WriteImage(dir + "/edge.pam", Pattern(modeRGB, 3, 1, 21845)); }},
        {"RGBA one pixel too wide for 32 bits: 24 holds it, without alpha", {"convert", "wide.png", "o.tga"}, 1,
         {"too wide to save at 32 bits per pixel;", "; --depth 24 saves it, without its alpha (result -30500)\n"},
         {"wide.png"}, "", "", {},
         [](const std::string& dir) { WriteImage(dir + "/wide.png", Pattern(modeRGB, 4, 1, 16384)); }},
        {"--depth 24, as suggested: the note offers no depth that would not hold it", {"convert", "--depth", "24",
                                                                                     "wide.png", "o.tga"},
         0,
         {"targa-host: o.tga: note: alpha dropped: a 24-bit file holds no alpha (a 32-bit file, which would keep it, "
          "holds at most 16383 pixels a row)\n"},
         {"wide.png", "o.tga"}, "", "", {},
         [](const std::string& dir) { WriteImage(dir + "/wide.png", Pattern(modeRGB, 4, 1, 16384)); }},
        {"a 16-bit TGA too wide to re-save at 24", {"convert", "w16.tga", "o.tga"}, 1,
         {"targa-host: o.tga: an image 25000 pixels wide is too wide to save at 24 bits per pixel;",
          "--depth 16 saves it (result -30500)\n"},
         {"w16.tga"}, "", "", {},
         [](const std::string& dir) { testutil::WriteFileBytes(dir + "/w16.tga", TrueColourTga(25000, 16, 0)); }},
        {"--depth 32 asked for, and too wide for it", {"convert", "--depth", "32", "edge.pam", "o.tga"}, 1,
         {"too wide to save at 32 bits per pixel;", "; --depth 24 saves it (result -30500)\n"}, {"edge.pam"}, "", "",
         {}, [](const std::string& dir) { WriteImage(dir + "/edge.pam", Pattern(modeRGB, 3, 1, 20000)); }},

        // Output files as people expect.
        {"an existing output keeps its mode", {"convert", "a.tga", "o.png"}, 0, {""}, {"o.png"}, "", "", {},
         [](const std::string& dir) { WriteOld(dir + "/o.png", 0640); },
         [](const std::string& dir, const HostRun&) {
             // 0640 is the mode the older file had, kept although the content is new, as the 'P'
             // shows.
             EXPECT_EQ(ModeOf(dir + "/o.png"), 0640u);
             EXPECT_EQ(ByteAt(dir + "/o.png", 1), 'P');
         }},
        {"a read-only output is refused", {"convert", "a.tga", "o.png"}, 1,
         {"o.png: Permission denied: the file is read-only (--force replaces it)"}, {"o.png"}, "", "", {},
         [](const std::string& dir) { WriteOld(dir + "/o.png", 0444); },
         [](const std::string& dir, const HostRun&) { EXPECT_EQ(ReadText(dir + "/o.png"), kOld); }},
        {"--force replaces it, read-only still", {"convert", "--force", "a.tga", "o.png"}, 0, {""}, {"o.png"}, "",
         "", {}, [](const std::string& dir) { WriteOld(dir + "/o.png", 0444); },
         [](const std::string& dir, const HostRun&) {
             // --force overrides the refusal but not the mode: the new file ends up with the old
             // 0444, so it would be refused again without --force.
             EXPECT_EQ(ModeOf(dir + "/o.png"), 0444u);
             EXPECT_EQ(ByteAt(dir + "/o.png", 1), 'P');
         }},
        {"a symbolic link is written through", {"convert", "a.tga", "link.png"}, 0, {""},
         {"link.png", "real", "real/target.png"}, "", "", {},
         [](const std::string& dir) {
             fs::create_directory(dir + "/real");
             // The target does not exist yet, so the link leads nowhere at first. The output must
             // be created at the end of the link, and real/target.png is the new name among those
             // expected.
             fs::create_symlink("real/target.png", dir + "/link.png");
         },
         [](const std::string& dir, const HostRun&) {
             EXPECT_TRUE(fs::is_symlink(dir + "/link.png"));
             EXPECT_EQ(ByteAt(dir + "/real/target.png", 1), 'P');
         }},
        {"-n keeps an existing file", {"convert", "-n", "a.tga", "o.png"}, 1, {"o.png: the file exists and --no-clobber"},
         {"o.png"}, "", "", {}, [](const std::string& dir) { WriteOld(dir + "/o.png", 0644); },
         [](const std::string& dir, const HostRun&) { EXPECT_EQ(ReadText(dir + "/o.png"), kOld); }},
        {"SIGTERM mid-save leaves nothing", {"convert", "rgba.pam", "o.tga"}, 143, {"terminated; nothing written"},
         {}, "", "", {"TARGA_HOST_INTERRUPT_AFTER_ROWS=10", "TARGA_HOST_INTERRUPT_SIGNAL=" + std::to_string(SIGTERM)}},
        {"SIGHUP mid-read leaves nothing", {"convert", "a.tga", "o.png"}, 129, {"hung up; nothing written"}, {}, "",
         "", {"TARGA_HOST_INTERRUPT_AFTER_ROWS=10", "TARGA_HOST_INTERRUPT_SIGNAL=" + std::to_string(SIGHUP)}},
        {"SIGTERM mid-save to stdout leaves nothing", {"convert", "--to", "tga", "rgba.pam", "-"}, 143,
         {"terminated; nothing written"}, {}, "", "",
         {"TARGA_HOST_INTERRUPT_AFTER_ROWS=10", "TARGA_HOST_INTERRUPT_SIGNAL=" + std::to_string(SIGTERM)}},
        {"the longest legal output name", {"convert", "a.tga", longName}, 0, {""}, {longName}},
        {"a dry run into a missing folder fails as the run does", {"convert", "--dry-run", "gray.pgm", "missing/o.tga"},
         1, {"targa-host: missing/o.tga: cannot create a file there: No such file\n"}},

        // One vocabulary of errors.
        {"a missing PNG", {"convert", "nope.png", "o.tga"}, 1, {"targa-host: nope.png: No such file\n"}},
        {"a missing TGA", {"convert", "nope.tga", "o.png"}, 1, {"targa-host: nope.tga: No such file (result -43)\n"}},
        {"a missing TGA to info", {"info", "nope.tga"}, 1, {"targa-host: nope.tga: No such file\n"}},
        {"a folder as input", {"convert", "d.pgm", "o.tga"}, 1, {"targa-host: d.pgm: Is a directory\n"}, {"d.pgm"},
         "", "", {}, [](const std::string& dir) { fs::create_directory(dir + "/d.pgm"); }},
        {"a folder as output", {"convert", "a.tga", "d.png"}, 1, {"targa-host: d.png: Is a directory\n"}, {"d.png"},
         "", "", {}, [](const std::string& dir) { fs::create_directory(dir + "/d.png"); }},
        {"a PNG named .tga", {"convert", "fake.tga", "o.png"}, 1, {"it looks like a PNG file, not a TGA file"}},
        {"a TGA past the size limit", {"convert", "wide.tga", "o.png"}, 1,
         {"wide.tga: an image of 30001 x 1 pixels is larger than this program opens (at most 30000 pixels a side) "
          "(result -30501)"},
         {"wide.tga"}, "", "", {},
         [](const std::string& dir) { testutil::WriteFileBytes(dir + "/wide.tga", RleGrayTga(30001, 1)); }},
        {"a read the plug-in made fails: the system's words", {"convert", "--from", "tga", "/proc/self/mem", "o.png"},
         1, {"targa-host: /proc/self/mem: cannot read the file: Input/output error (result -30501 at Read Start)\n"}},
        {"info of a file that cannot be read", {"info", "/proc/self/mem"}, 1,
         {"targa-host: /proc/self/mem: cannot read the file: Input/output error\n"}},
        {"a TGA named .png", {"convert", "tga.png", "o.tga"}, 1,
         {"targa-host: tga.png: not a readable PNG file: Not a PNG file; it looks like a TGA file, not a PNG file\n"},
         {"tga.png"}, "", "", {}, [](const std::string& dir) { fs::copy_file(dir + "/a.tga", dir + "/tga.png"); }},
        {"a PNG named .pam", {"convert", "png.pam", "o.tga"}, 1,
         {"targa-host: png.pam: not a netpbm file (P1-P7); it looks like a PNG file, not a netpbm file\n"},
         {"png.pam"}, "", "", {}, [](const std::string& dir) { fs::copy_file(dir + "/fake.tga", dir + "/png.pam"); }},
        {"a PGM named .ppm is read as the PGM it is", {"convert", "gray.ppm", "o.tga"}, 0, {""}, {"gray.ppm", "o.tga"},
         "", "", {}, [](const std::string& dir) { fs::copy_file(dir + "/gray.pgm", dir + "/gray.ppm"); }},
        // The widest run-length encoded rows the plug-in reads: a row and a
        // packet of 128 pixels, less one, within its 65532-byte buffer.
        {"run-length, 32 bits, 16256 pixels wide", {"convert", "w.tga", "o.pam"}, 0, {""}, {"w.tga", "o.pam"}, "", "",
         {}, [](const std::string& dir) { testutil::WriteFileBytes(dir + "/w.tga", RleTrueColourTga(16256, 32)); }},
        {"run-length, 32 bits, 16257 pixels wide", {"convert", "w.tga", "o.pam"}, 1,
         {"targa-host: w.tga: an image 16257 pixels wide at 32 bits per pixel, run-length encoded, is too wide to be "
          "read: the widest run-length encoded image read is 16256 pixels at 32 bits and 21717 at 24 (uncompressed: "
          "16383 and 21844) (result -30501 at Read Start)\n"},
         {"w.tga"}, "", "", {},
         [](const std::string& dir) { testutil::WriteFileBytes(dir + "/w.tga", RleTrueColourTga(16257, 32)); }},
        {"run-length, 24 bits, 21717 pixels wide", {"convert", "w.tga", "o.pam"}, 0, {""}, {"w.tga", "o.pam"}, "", "",
         {}, [](const std::string& dir) { testutil::WriteFileBytes(dir + "/w.tga", RleTrueColourTga(21717, 24)); }},
        {"run-length, 24 bits, 21718 pixels wide, to info", {"info", "--one-line", "w.tga"}, 1,
         {"targa-host: w.tga: does not open: an image 21718 pixels wide at 24 bits per pixel, run-length encoded, is "
          "too wide to be read:"},
         {"w.tga"}, "", "w.tga: 21718 x 1 true-colour, 24 bits", {},
         [](const std::string& dir) { testutil::WriteFileBytes(dir + "/w.tga", RleTrueColourTga(21718, 24)); }},
        // netpbm files of every kind.
        {"a plain PBM", {"convert", "bits.pbm", "o.tga"}, 0, {""}, {"bits.pbm", "o.tga"}, "", "", {},
         Put("bits.pbm", "P1\n3 2\n0 1 0\n1 0 1\n"),
         [](const std::string& dir, const HostRun&) {
             // Gray, bottom row first: black, white, black.
             EXPECT_EQ(ByteAt(dir + "/o.tga", 2), 3);
             // In a PBM 1 is black and 0 white. The second line of the text, 1 0 1, comes first in
             // the bottom-up file, so the pixels from byte 18, just after the header, are 0, 255,
             // 0. The first line would have given 255, 0, 255.
             EXPECT_EQ(ByteAt(dir + "/o.tga", 18), 0);
             EXPECT_EQ(ByteAt(dir + "/o.tga", 19), 255);
         }},
        {"a plain PPM from stdin, known by its magic number", {"convert", "-", "o.tga"}, 0, {""},
         {"plain.ppm", "o.tga"}, "plain.ppm", "", {}, Put("plain.ppm", "P3 1 1 255 1 2 3\n")},
        {"a CMYK PAM", {"convert", "cmyk.pam", "o.tga"}, 1,
         {"targa-host: cmyk.pam: a PAM of tuple type 'CMYK', which is not read (GRAYSCALE, GRAYSCALE_ALPHA, RGB, "
          "RGB_ALPHA, BLACKANDWHITE and BLACKANDWHITE_ALPHA are)\n"},
         {"cmyk.pam"}, "", "", {},
         Put("cmyk.pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nABCD")},
        {"a netpbm file of two images", {"convert", "two.pgm", "o.tga"}, 0,
         {"targa-host: two.pgm: note: the file holds more than one image: the first is read, the others are left "
          "out\n"},
         {"two.pgm", "o.tga"}, "", "", {}, Put("two.pgm", "P5 1 1 255 AP5 1 1 255 B")},
        {"a plain PGM cut short", {"convert", "cut.pgm", "o.tga"}, 1,
         {"targa-host: cut.pgm: the pixel data ends early (row 1)\n"}, {"cut.pgm"}, "", "", {},
         Put("cut.pgm", "P2 2 2 255 1 2 3       ")},
        {"a TGA read as netpbm", {"convert", "--from", "ppm", "a.tga", "o.tga"}, 1,
         {"targa-host: a.tga: not a netpbm file (P1-P7); it looks like a TGA file, not a netpbm file\n"}},
        {"a PBM named .tga", {"convert", "bits.tga", "o.png"}, 1, {"it looks like a PBM file, not a TGA file"},
         {"bits.tga"}, "", "", {}, Put("bits.tga", "P4 8 1 \x0f")},
        {"PBM is read, not written", {"convert", "a.tga", "o.pbm"}, 1,
         {"targa-host: o.pbm: PBM files are read here, not written (write PAM, PPM or PGM)\n"}},
        {"a plain PBM is read a band at a time", {"convert", "big.pbm", "o.tga"}, 0, {""}, {"big.pbm", "o.tga"}, "",
         "", {},
         [](const std::string& dir) {
             // 30000 x 1000 pixels: the image would be 30 MB.
             Bytes file = {'P', '1', ' ', '3', '0', '0', '0', '0', ' ', '1', '0', '0', '0', '\n'};
             // A plain PBM may have its digits without spaces between them, so each pixel is one
             // character. resize fills the 30 million new places with '1', that is with black.
             file.resize(file.size() + 30000u * 1000u, '1');
             testutil::WriteFileBytes(dir + "/big.pbm", file);
         },
         [](const std::string&, const HostRun& run) {
#if !defined(__SANITIZE_ADDRESS__)
             // Holding either the text or the image whole would take about 30 million bytes, which
             // is more than this allows.
             EXPECT_LT(run.maxRssKiB, 16 * 1024);
#endif
             EXPECT_GT(run.maxRssKiB, 0);
         },
         true},
        {"a PGM past the size limit", {"convert", "wide.pgm", "o.tga"}, 1,
         {"wide.pgm: an image of 1 x 30001 pixels is larger than this program opens (at most 30000 pixels a side)\n"},
         {"wide.pgm"}, "", "", {},
         [](const std::string& dir) { WriteImage(dir + "/wide.pgm", Pattern(modeGrayscale, 1, 30001, 1)); }},
    };
    // The table is const, so it is copied before the cases from RunCases are put behind it; one
    // loop then serves both.
    std::vector<Case> all = cases;
    for (const Case& c : RunCases())
        all.push_back(c);
    for (const Case& c : all) {
        SCOPED_TRACE(c.what);
        // Made anew in each turn of the loop, so no case can see what another left. It must
        // outlive check, which still reads from the folder.
        TempDir dir;
        MakeStartingFolder(dir.path());
        if (c.prepare)
            c.prepare(dir.path());
        // Taken after prepare: what is listed here has to be there afterwards, and any other name
        // must be in the case's left.
        const std::set<std::string> before = Tree(dir.path());
        std::vector<std::string> env = c.env;
        // Added behind the case's own entries. A case that sets TMPDIR=missing therefore has its
        // entry ahead of this one, and it expects to read that name in the program's words.
        env.push_back("TMPDIR=" + dir.file("tmp"));
        if (c.syncLog)
            env = Preloaded(env), env.push_back("TARGA_TEST_SYNC_LOG=" + dir.file("tmp/syncs"));
        // Without a file of its own a case reads /dev/null, which ends at once, so a program that
        // read standard input by mistake would not hang on it.
        const std::string in = c.stdinFile.empty() ? "/dev/null" : dir.file(c.stdinFile);
        RunHow how;
        how.env = env;
        how.stdinPath = in;
        how.cwd = dir.path();
        how.stdinStalled = c.stdinStalled;
        how.stdoutClosed = c.stdoutClosed;
        how.stdoutStalled = c.stdoutStalled;
        how.stderrTerminal = c.terminal;
        // Set only when the case has something to do, as calling an empty std::function throws.
        // The references to c and dir are good for as long as they are needed, since the run ends
        // within this turn of the loop.
        if (c.during)
            how.during = [&c, &dir](pid_t pid) { c.during(dir.path(), pid); };
        // A program that does not end (a wait no signal ends) fails the case
        // with status -1, after a bound far above any run's.
        how.seconds = 30;
        // The wrapper's words come first and the program's path after them, so the wrapper takes
        // the path as the command to start. With an empty wrap the path is the first word and the
        // program is started directly.
        std::vector<std::string> program = c.wrap;
        program.push_back(TARGA_HOST_PATH);
        const HostRun run =
            c.measured ? RunHostMeasured(c.args, env, in, dir.path()) : RunProgram(program, c.args, how);
        // A mismatch prints what the program wrote on stderr, which usually says why. The
        // comparison is not fatal, so the words and files are checked as well.
        EXPECT_EQ(run.status, c.status) << run.err;
        // An empty entry asks for an empty stderr and is compared exactly; other entries may stand
        // anywhere in it. A case without entries leaves stderr unchecked, which is not the same as
        // {""}.
        for (const std::string& words : c.err) {
            if (words.empty())
                EXPECT_EQ(run.err, "");
            else
                EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
        }
        if (!c.out.empty()) {
            // Only the first 400 bytes are shown on failure, since some cases write millions of
            // bytes of pixels to stdout.
            EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out.substr(0, 400);
        }
        // What was there is there still; what is new is what the case
        // leaves, and no temporary file.
        std::set<std::string> expected = before;
        expected.insert(c.left.begin(), c.left.end());
        // Equality works in both directions: an input that disappeared fails it just as a
        // forgotten temporary file does.
        EXPECT_EQ(Tree(dir.path()), expected);
        if (c.check)
            c.check(dir.path(), run);
    }
}

// A dry run makes every check the run makes and ends as the run would:
// each output of the table given to both, each in a fresh folder, the
// same status, and for a refusal the same words.
TEST(CommandLines, ADryRunEndsAsTheRunWould)
{
    // No status or words are given here: the real run is the measure for the dry one, so a change
    // in a message needs no change in this table.
    struct Output {
        const char* what;
        std::vector<std::string> args; // the command line less --dry-run, which goes after the command
        std::function<void(const std::string& dir)> prepare;
    };
    // Shared by the cases whose output is o.tga; the mode 0444 is what the run has to notice.
    const auto readOnly = [](const std::string& dir) { WriteOld(dir + "/o.tga", 0444); };
    const std::vector<Output> outputs = {
        {"a new file", {"convert", "gray.pgm", "o.tga"}, nullptr},
        {"a read-only file", {"convert", "gray.pgm", "o.tga"}, readOnly},
        {"a read-only file, --force", {"convert", "--force", "gray.pgm", "o.tga"}, readOnly},
        {"a missing folder", {"convert", "gray.pgm", "missing/o.tga"}, nullptr},
        {"a folder", {"convert", "gray.pgm", "o.tga"}, [](const std::string& dir) { fs::create_directory(dir + "/o.tga"); }},
        {"-n onto a file", {"convert", "-n", "gray.pgm", "o.tga"}, [](const std::string& dir) { WriteOld(dir + "/o.tga", 0644); }},
        {"a link loop", {"convert", "gray.pgm", "la.tga"},
         [](const std::string& dir) {
             fs::create_symlink("lb.tga", dir + "/la.tga");
             fs::create_symlink("la.tga", dir + "/lb.tga");
         }},
        {"the input by another name", {"convert", "a.tga", "./a.tga"}, nullptr},
        {"a read-only block", {"convert", "--extract-resource-block", "blk", "a.tga", "o.png"},
         [](const std::string& dir) { WriteOld(dir + "/blk", 0444); }},
        {"a batch's read-only output", {"batch", "--to", "tga", "gray.pgm", "rgba.pam"}, readOnly},
        {"a batch into a missing folder", {"batch", "--to", "tga", "-o", "missing", "gray.pgm"}, nullptr},
        {"a batch's read-only output among others", {"batch", "--to", "tga", "gray.pgm", "o.pam"},
         [](const std::string& dir) {
             // o.pam becomes o.tga, which is read-only, while gray.pgm gets a new file: one input
             // fails and the other does not, and both runs must end with the same status.
             fs::copy_file(dir + "/rgba.pam", dir + "/o.pam");
             WriteOld(dir + "/o.tga", 0444);
         }},
    };
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.what);
        // Index 0 holds the dry run and index 1 the real one, as set inside the loop below. Both
        // are kept until the end, because they are compared with each other.
        HostRun runs[2];
        for (const bool dry : {true, false}) {
            // Each of the two runs gets a folder of its own: the real run creates or replaces
            // files, and a second run in the same place would start from something else.
            TempDir dir;
            MakeStartingFolder(dir.path());
            if (o.prepare)
                o.prepare(dir.path());
            std::vector<std::string> args = o.args;
            // args[0] is the command, convert or batch, so begin() + 1 puts the option right
            // behind it, ahead of the other options and the files.
            if (dry)
                args.insert(args.begin() + 1, "--dry-run");
            runs[dry ? 0 : 1] = RunHost(args, {"TMPDIR=" + dir.file("tmp")}, "", dir.path());
        }
        EXPECT_EQ(runs[0].status, runs[1].status) << runs[0].err << "\n" << runs[1].err;
        // When the run succeeds the words may differ, as the dry run reports what would be done,
        // so the equal status is all that is asked.
        if (runs[1].status == 0)
            continue;
        // The run's refusals, each word for word in the dry run's.
        std::size_t at = 0;
        // Goes through stderr a line at a time. Each line is taken with its newline, so that a
        // longer line in the dry run that merely begins the same way does not match.
        for (std::size_t end; (end = runs[1].err.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = runs[1].err.substr(at, end - at + 1);
            // A batch's summary is left out, since the dry run words it differently: "files would
            // be converted" where the run says "files converted".
            if (line.find("files converted") == std::string::npos) {
                EXPECT_NE(runs[0].err.find(line), std::string::npos) << line << "\n" << runs[0].err;
            }
        }
    }
}

} // namespace
