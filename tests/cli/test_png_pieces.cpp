// The PNG writer's image data made in pieces on several threads: every
// thread count and piece size, and rows in order or from the bottom up,
// give the same pixels (read back by libpng and by Pillow) and the same
// bytes, and a write that fails leaves no thread behind.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_support.h"
#include "fixtures.h"
#include "host/image_io.h"
#include "host/png_encoding.h"

namespace {

using host::Document;
using host::ImageFormat;
using host::ImageReport;
using testutil::Bytes;

// The encoding a test sets, put back as it was when the test ends.
struct EncodingSet {
    explicit EncodingSet(const host::PngEncoding& encoding) : before(host::CurrentPngEncoding())
    {
        host::SetPngEncoding(encoding);
    }
    ~EncodingSet() { host::SetPngEncoding(before); }
    host::PngEncoding before;
};

host::PngEncoding Encoding(int threads, std::size_t pieceBytes)
{
    host::PngEncoding e;
    e.threads = threads;
    e.pieceBytes = pieceBytes;
    return e;
}

// Pixels that every filter type wins somewhere on: gradients across and
// down, stripes, and noise; or noise alone, which deflate cannot shrink.
Document Picture(int16_t mode, int32_t channels, int32_t rows, int32_t cols, bool noiseOnly = false)
{
    Document doc;
    doc.resize(mode, rows, cols, channels);
    uint32_t noise = 12345;
    for (int32_t y = 0; y < rows; ++y) {
        uint8_t* row = doc.row(y);
        for (int32_t x = 0; x < cols; ++x)
            for (int32_t c = 0; c < channels; ++c) {
                noise = noise * 1103515245u + 12345u;
                const int band = noiseOnly ? 2 : (y / 7 + x / 11) % 3;
                const int v = band == 0 ? x * 3 + c * 40 : band == 1 ? y * 5 - x : static_cast<int>(noise >> 24);
                row[static_cast<std::size_t>(x * channels + c)] = static_cast<uint8_t>(v);
            }
    }
    for (int k = 0; k < 256; ++k) {
        doc.red[static_cast<std::size_t>(k)] = static_cast<uint8_t>(k);
        doc.green[static_cast<std::size_t>(k)] = static_cast<uint8_t>(k * 7);
        doc.blue[static_cast<std::size_t>(k)] = static_cast<uint8_t>(255 - k);
    }
    return doc;
}

int ThreadsOfThisProcess()
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return -1;
    while (const dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(tasks);
    return count;
}

struct Kind {
    const char* name;
    int16_t mode;
    int32_t channels;
    const char* pillowMode; // what Pillow converts the file to, to compare with the PAM raster
};

const Kind kKinds[] = {
    {"gray", modeGrayscale, 1, "L"},
    {"indexed", modeIndexed, 1, "RGB"},
    {"rgb", modeRGB, 3, "RGB"},
    {"rgba", modeRGB, 4, "RGBA"},
};

TEST(PngPieces, EveryThreadCountAndPieceSizeGivesTheSamePixelsAndBytes)
{
    testutil::TempDir dir;
    const struct {
        int32_t rows;
        int32_t cols;
        bool noise = false;
    } sizes[] = {
        {1, 30000}, // one row, the widest image: pieces inside it
        {300, 1},   // one column: a piece of many rows
        {37, 53},   // odd: piece ends fall anywhere in a row
        {129, 700},
        {90, 333, true}, // noise: pieces stored as they are
    };
    // 1000 and 4099 bytes divide no row: a piece boundary falls inside rows
    // (and a piece may lie within one row); the last is the default.
    const std::size_t pieces[] = {1000, 4099, host::kPngPieceBytes};
    const int threadCounts[] = {1, 2, 3, 8};
    std::string pillowList;
    for (const Kind& kind : kKinds)
        for (const auto& size : sizes) {
            const Document doc = Picture(kind.mode, kind.channels, size.rows, size.cols, size.noise);
            for (const std::size_t piece : pieces) {
                Bytes first;
                for (const int threads : threadCounts) {
                    SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(size.cols) + " x " +
                                 std::to_string(size.rows) + ", pieces of " + std::to_string(piece) + ", " +
                                 std::to_string(threads) + " threads");
                    const EncodingSet set(Encoding(threads, piece));
                    const std::string path = dir.file("out.png");
                    ImageReport report;
                    ASSERT_TRUE(host::WriteImage(doc, ImageFormat::Png, path, report)) << report.error;
                    const Bytes bytes = testutil::ReadFileBytes(path);
                    if (threads == 1) {
                        first = bytes;
                        // Read back by libpng, through the host's reader.
                        Document back;
                        ASSERT_TRUE(host::ReadImage(path, ImageFormat::Png, back, report)) << report.error;
                        EXPECT_EQ(back.colorMode(), doc.colorMode());
                        EXPECT_EQ(back.pamRaster(), doc.pamRaster());
                        // Kept for Pillow, with the pixels it must give.
                        const std::string name = std::string(kind.name) + "-" + std::to_string(size.cols) + "x" +
                                                 std::to_string(size.rows) + (size.noise ? "-noise-" : "-") +
                                                 std::to_string(piece);
                        testutil::WriteFileBytes(dir.file(name + ".png"), bytes);
                        testutil::WriteFileBytes(dir.file(name + ".raw"), doc.pamRaster());
                        pillowList += name + " " + kind.pillowMode + "\n";
                    } else {
                        EXPECT_TRUE(bytes == first) << "the bytes differ from those made on one thread";
                    }
                    // Bands from the bottom up, the last pieces made first:
                    // the same bytes.
                    const std::string upwards = dir.file("upwards.png");
                    ASSERT_TRUE(clitest::WritePngBottomUp(doc, upwards, 4, report)) << report.error;
                    EXPECT_TRUE(testutil::ReadFileBytes(upwards) == first) << "the bottom-up bands gave other bytes";
                }
            }
        }

    // Pillow, a decoder of its own (zlib, CRCs and all), on every file.
    testutil::WriteFileBytes(dir.file("list.txt"), Bytes(pillowList.begin(), pillowList.end()));
    const std::string script = "import sys\nfrom PIL import Image\n"
                               "d = sys.argv[1]\n"
                               "for line in open(d + '/list.txt'):\n"
                               "    name, mode = line.split()\n"
                               "    im = Image.open(d + '/' + name + '.png')\n"
                               "    im.load()\n"
                               "    same = im.convert(mode).tobytes() == open(d + '/' + name + '.raw', 'rb').read()\n"
                               "    print(name, 'same' if same else 'DIFFERENT')\n";
    testutil::WriteFileBytes(dir.file("check.py"), Bytes(script.begin(), script.end()));
    const std::string command =
        "/usr/bin/python3 " + dir.file("check.py") + " " + dir.path() + " > " + dir.file("pillow.txt") + " 2>&1";
    const int status = std::system(command.c_str());
    const Bytes printed = testutil::ReadFileBytes(dir.file("pillow.txt"));
    const std::string said(printed.begin(), printed.end());
    ASSERT_EQ(status, 0) << said;
    EXPECT_EQ(said.find("DIFFERENT"), std::string::npos) << said;
    EXPECT_EQ(static_cast<std::size_t>(std::count(said.begin(), said.end(), '\n')),
              std::size(kKinds) * std::size(sizes) * std::size(pieces));
}

// A pipe whose reader is gone, SIGPIPE ignored for the test (as a caller
// that handles it sees EPIPE), put back as it was.
struct ClosedPipe {
    ClosedPipe()
    {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &before);
        if (pipe(fds) == 0)
            close(fds[0]);
    }
    ~ClosedPipe()
    {
        close(fds[1]);
        sigaction(SIGPIPE, &before, nullptr);
    }
    int fds[2] = {-1, -1};
    struct sigaction before{};
};

TEST(PngPieces, AFailedWriteLeavesNoThreadBehind)
{
    const int before = ThreadsOfThisProcess();
    ASSERT_GT(before, 0);
    // Many pieces, so that several are in flight on the threads when the
    // first write fails; the writer then ends by its close, by a write, or
    // by going away unclosed.
    const Document doc = Picture(modeRGB, 3, 400, 1000);
    const EncodingSet set(Encoding(6, 16384));
    for (const int ending : {0, 1, 2}) {
        SCOPED_TRACE(ending);
        const ClosedPipe out;
        ASSERT_GE(out.fds[1], 0);
        ImageReport report;
        if (ending == 0) {
            EXPECT_FALSE(host::WriteImage(doc, ImageFormat::Png, out.fds[1], report));
        } else {
            host::PngBandWriter writer;
            ASSERT_TRUE(writer.create(out.fds[1], doc, doc.rows(), report)) << report.error;
            bool written = true;
            for (int32_t top = 0; written && top < doc.rows(); top += 40) {
                Document band;
                band.resize(modeRGB, 40, doc.cols(), 3);
                std::copy(doc.row(top), doc.row(top) + band.pixels().size(), band.row(0));
                written = writer.write(band, top, report);
            }
            if (ending == 1) {
                EXPECT_FALSE(written && writer.close(report));
            }
        }
        if (!report.error.empty()) {
            EXPECT_TRUE(report.writeFailed) << report.error;
            EXPECT_NE(report.error.find("Broken pipe"), std::string::npos) << report.error;
        }
        EXPECT_EQ(ThreadsOfThisProcess(), before);
    }
}

TEST(PngPieces, ThreadsThatCannotStartLeaveTheWorkToFewer)
{
    // A child under a user of its own whose processes may number one: no
    // thread can start there (clone fails with EAGAIN), and the file is the
    // one many threads make.
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr)
        GTEST_SKIP() << "needs root, to run a child as nobody with a process limit";
    testutil::TempDir dir;
    const Document doc = Picture(modeRGB, 4, 200, 300);
    const EncodingSet set(Encoding(8, 4096));
    ImageReport report;
    ASSERT_TRUE(host::WriteImage(doc, ImageFormat::Png, dir.file("many.png"), report)) << report.error;
    const int fd = open(dir.file("alone.png").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const pid_t child = fork();
    if (child == 0) {
        const rlimit one{1, 1};
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0 || setrlimit(RLIMIT_NPROC, &one) != 0)
            _exit(3);
        // The limit holds: this process alone may run under nobody.
        const pid_t grandchild = fork();
        if (grandchild == 0)
            _exit(0);
        if (grandchild > 0)
            _exit(4);
        ImageReport childReport;
        _exit(host::WriteImage(doc, ImageFormat::Png, fd, childReport) ? 0 : 5);
    }
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 4)
        GTEST_SKIP() << "the process limit does not hold here (other processes of nobody's?)";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(testutil::ReadFileBytes(dir.file("alone.png")) == testutil::ReadFileBytes(dir.file("many.png")));
}

} // namespace
