// TGA files through gdk-pixbuf with this build's module installed beside
// gdk-pixbuf's own: the corpus as the plug-in reads it (or as gdk-pixbuf's
// own module does, for what the plug-in refuses), whole and in small chunks,
// at a size asked for, from several threads, and hostile files.

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "fixtures.h"
#include "manifest.h"
#include "pixbuf_support.h"
#include "sha256.h"

namespace {

using namespace pixtest;
using testutil::SampleEntry;
using testutil::SamplePath;

// What an entry of the MANIFEST must give through gdk-pixbuf: its pixels;
// or, for a file the plug-in refuses, what gdk-pixbuf's own module gives;
// or, when that fails too, the host's words with the MANIFEST's code.
void ExpectAsListed(const SampleEntry& e, const std::string& path, bool loaded, const Image& image,
                   const std::string& error)
{
    if (e.opens()) {
        ASSERT_TRUE(loaded) << error;
        EXPECT_EQ(image.width, e.width);
        EXPECT_EQ(image.height, e.height);
        Bytes raster;
        std::string problem;
        ASSERT_TRUE(RasterFor(image, e.mode, raster, problem)) << problem;
        EXPECT_EQ(testutil::Sha256Hex(raster), e.sha256);
        return;
    }
    Image theirs;
    std::string theirError;
    if (LoadWithGdkPixbufsOwn(path, theirs, theirError)) {
        ASSERT_TRUE(loaded) << "gdk-pixbuf's own module reads it, but the load failed: " << error;
        EXPECT_EQ(image, theirs);
    } else {
        EXPECT_FALSE(loaded);
        EXPECT_NE(error.find("(result " + std::to_string(e.errorCode)), std::string::npos) << error;
    }
}

class Corpus : public PixbufTest, public testing::WithParamInterface<SampleEntry> {};

TEST_P(Corpus, WholeFileGivesTheManifestsPixelsOrFallsBackOrFailsWithTheHostsWords)
{
    const SampleEntry& e = GetParam();
    ASSERT_TRUE(e.problem.empty()) << e.problem;
    Image image;
    std::string error;
    const bool loaded = LoadFile(e.fullPath(), image, error);
    ExpectAsListed(e, e.fullPath(), loaded, image, error);
}

// As a viewer or the file chooser feeds a loader: chunks of 1 to 13 bytes.
TEST_P(Corpus, SmallChunksGiveTheSamePixels)
{
    const SampleEntry& e = GetParam();
    ASSERT_TRUE(e.problem.empty()) << e.problem;
    const Bytes bytes = FileBytes(e.fullPath());
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tga", nullptr);
    ASSERT_NE(loader, nullptr);
    int prepared = 0;
    g_signal_connect(loader, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader*, gpointer count) {
                         ++*static_cast<int*>(count);
                     }),
                     &prepared);
    GError* error = nullptr;
    bool written = true;
    for (std::size_t at = 0, n = 1; written && at < bytes.size(); at += n, n = n % 13 + 1)
        written = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(n, bytes.size() - at), &error);
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
    Image image;
    if (written && closed) {
        image = ImageOf(gdk_pixbuf_loader_get_pixbuf(loader));
    }
    ExpectAsListed(e, e.fullPath(), written && closed, image, error != nullptr ? error->message : "");
    if (written && closed) {
        EXPECT_EQ(prepared, 1);
    }
    g_clear_error(&error);
    g_object_unref(loader);
}

INSTANTIATE_TEST_SUITE_P(Manifest, Corpus, testing::ValuesIn(testutil::LoadManifest()),
                         [](const testing::TestParamInfo<SampleEntry>& p) { return testutil::SampleTestName(p.param); });

// The colour-mapped files gdk-pixbuf's own module reads wrongly (15- and
// 16-bit colour-map entries with red and blue swapped and the low bits
// empty; a colour map that starts at index 126): through gdk-pixbuf they
// come out as the plug-in reads them, which proves this module is the one
// gdk-pixbuf takes.
const char* const kWrongInGdkPixbuf[] = {
    "tinytga/logo_type1_16bpp_bl.tga", "tinytga/logo_type1_16bpp_tl.tga", "tinytga/logo_type9_16bpp_bl.tga",
    "tinytga/logo_type9_16bpp_tl.tga", "tinytga/type1_16bpp_bl.tga",      "tinytga/type1_16bpp_tl.tga",
    "tinytga/type9_16bpp_bl.tga",      "tinytga/type9_16bpp_tl.tga",      "zigimg/ccm8.tga",
    "zigimg/ucm8.tga",                 "pillow-misc/p_16.tga",             "oiio/crash1708.tga",
};

// The file written whole to a loader, closed; the image (a reference of
// the caller's) or nullptr.
GdkPixbuf* ThroughLoader(GdkPixbufLoader* loader, const std::string& path)
{
    if (loader == nullptr)
        return nullptr;
    const Bytes bytes = FileBytes(path);
    const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) != FALSE;
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf != nullptr)
        g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

class Precedence : public PixbufTest {};

TEST_F(Precedence, FilesGdkPixbufsOwnModuleReadsWronglyComeOutRight)
{
    for (const char* path : kWrongInGdkPixbuf) {
        SCOPED_TRACE(path);
        const SampleEntry e = ManifestEntry(path);
        ASSERT_TRUE(e.problem.empty()) << e.problem;
        Image theirs, ours;
        std::string error;
        ASSERT_TRUE(LoadWithGdkPixbufsOwn(e.fullPath(), theirs, error)) << error;
        EXPECT_NE(RasterSha(theirs, e.mode), e.sha256) << "gdk-pixbuf's own module reads it right";
        ASSERT_TRUE(LoadFile(e.fullPath(), ours, error)) << error;
        EXPECT_EQ(RasterSha(ours, e.mode), e.sha256);
    }
}

// Every way an application reaches a module: the file's name and bytes
// (new_from_file, new_from_file_at_size, which use the MIME type they
// suggest), a loader by format name (as Eye of GNOME asks), by MIME type,
// and by the bytes alone (a stream).
TEST_F(Precedence, EveryEntryPointTakesThisModule)
{
    const SampleEntry e = ManifestEntry("zigimg/ucm8.tga");
    ASSERT_TRUE(e.problem.empty()) << e.problem;
    const struct {
        const char* entry;
        GdkPixbuf* (*load)(const std::string& path);
    } cases[] = {
        {"new_from_file", [](const std::string& path) { return gdk_pixbuf_new_from_file(path.c_str(), nullptr); }},
        {"new_from_file_at_size",
         [](const std::string& path) { return gdk_pixbuf_new_from_file_at_size(path.c_str(), 128, 128, nullptr); }},
        {"loader_new_with_type",
         [](const std::string& path) { return ThroughLoader(gdk_pixbuf_loader_new_with_type("tga", nullptr), path); }},
        {"loader_new_with_mime_type",
         [](const std::string& path) {
             return ThroughLoader(gdk_pixbuf_loader_new_with_mime_type("image/x-tga", nullptr), path);
         }},
        {"new_from_stream",
         [](const std::string& path) {
             GFile* file = g_file_new_for_path(path.c_str());
             GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
             GdkPixbuf* pixbuf =
                 stream != nullptr ? gdk_pixbuf_new_from_stream(G_INPUT_STREAM(stream), nullptr, nullptr) : nullptr;
             if (stream != nullptr)
                 g_object_unref(stream);
             g_object_unref(file);
             return pixbuf;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        GdkPixbuf* pixbuf = c.load(e.fullPath());
        ASSERT_NE(pixbuf, nullptr);
        EXPECT_EQ(RasterSha(ImageOf(pixbuf), e.mode), e.sha256);
        g_object_unref(pixbuf);
    }
}

// gdk_pixbuf_new_from_file_at_size keeps the aspect ratio within the box;
// the module scales the image itself, to exactly the size asked.
TEST_F(PixbufTest, AtSizeGivesTheImageScaledToTheSizeAsked)
{
    const struct {
        const char* path;
        int boxWidth, boxHeight;
        int width, height;
    } cases[] = {
        {"tinytga/logo_type1_16bpp_bl.tga", 128, 128, 96, 128},
        {"pillow/200x32_rgb_bl_raw.tga", 64, 64, 64, 10},
        {"pillow-misc/rgb32rle.tga", 50, 300, 50, 50},
        {"pillow/1x1_l_bl_raw.tga", 16, 16, 16, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        GdkPixbuf* full = gdk_pixbuf_new_from_file(SamplePath(c.path).c_str(), nullptr);
        GdkPixbuf* sized = gdk_pixbuf_new_from_file_at_size(SamplePath(c.path).c_str(), c.boxWidth, c.boxHeight, nullptr);
        ASSERT_NE(full, nullptr);
        ASSERT_NE(sized, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(sized), c.width);
        EXPECT_EQ(gdk_pixbuf_get_height(sized), c.height);
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, c.width, c.height, GDK_INTERP_BILINEAR);
        EXPECT_EQ(ImageOf(sized), ImageOf(scaled));
        g_object_unref(scaled);
        g_object_unref(sized);
        g_object_unref(full);
    }
}

// A loader told a size when the size is known hands out the image at that
// size from area-prepared on (gdk-pixbuf would otherwise scale it at the
// end, and never emit area-prepared).
TEST_F(PixbufTest, LoaderSetSizeIsHonouredFromAreaPrepared)
{
    const Bytes bytes = FileBytes(SamplePath("zigimg/ucm8.tga"));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tga", nullptr);
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int, int, gpointer) {
                         gdk_pixbuf_loader_set_size(l, 40, 30);
                     }),
                     nullptr);
    int preparedWidth = 0, preparedHeight = 0;
    struct Seen {
        int* width;
        int* height;
    } seen{&preparedWidth, &preparedHeight};
    g_signal_connect(loader, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gpointer data) {
                         auto* s = static_cast<Seen*>(data);
                         *s->width = gdk_pixbuf_get_width(gdk_pixbuf_loader_get_pixbuf(l));
                         *s->height = gdk_pixbuf_get_height(gdk_pixbuf_loader_get_pixbuf(l));
                     }),
                     &seen);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    EXPECT_EQ(preparedWidth, 40);
    EXPECT_EQ(preparedHeight, 30);
    g_object_unref(loader);
}

// gdk_pixbuf_get_file_info asks for a size of 0 x 0 once it knows the
// size: no image is made, and the size and this module's format come back.
TEST_F(PixbufTest, FileInfoGivesTheSizeAndThisModulesFormat)
{
    int width = 0, height = 0;
    GdkPixbufFormat* format =
        gdk_pixbuf_get_file_info(SamplePath("tinytga/logo_type9_24bpp_tl.tga").c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 320);
    gchar* description = gdk_pixbuf_format_get_description(format);
    EXPECT_NE(std::string(description).find("TGA plug-in"), std::string::npos) << description;
    g_free(description);
}

// A viewer that clears the image at area-prepared (Geeqie) sees it blank,
// then every row told by area-updated after that, and ends with the file's
// pixels: top-down and bottom-up files (whose bands come last first),
// run-length and plain, colour-mapped and gray, and at a size set.
TEST_F(PixbufTest, AViewerThatClearsAtAreaPreparedShowsThePixels)
{
    const struct {
        const char* path;
        int width, height; // set at size-prepared; 0: the image's own
    } cases[] = {
        {"tinytga/logo_type10_24bpp_bl.tga", 0, 0}, {"tinytga/logo_type10_24bpp_tl.tga", 0, 0},
        {"zigimg/matte-01.tga", 0, 0},              {"tinytga/logo_type1_16bpp_bl.tga", 0, 0},
        {"pillow/200x32_l_bl_rle.tga", 0, 0},       {"pillow/200x32_rgba_tl_raw.tga", 0, 0},
        {"tinytga/logo_type10_24bpp_bl.tga", 60, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " at " + std::to_string(c.width) + " x " + std::to_string(c.height));
        const SampleEntry e = ManifestEntry(c.path);
        ASSERT_TRUE(e.problem.empty()) << e.problem;
        const ViewerSaw saw = LoadLikeGeeqie(e.fullPath(), c.width, c.height);
        ASSERT_TRUE(saw.loaded) << saw.error;
        EXPECT_EQ(saw.prepared, 1);
        EXPECT_FALSE(saw.updatedEarly);
        EXPECT_EQ(std::count(saw.rowsTold.begin(), saw.rowsTold.end(), false), 0) << "rows never told";
        if (c.width == 0) {
            EXPECT_EQ(RasterSha(saw.image, e.mode), e.sha256);
            continue;
        }
        GdkPixbuf* full = gdk_pixbuf_new_from_file(e.fullPath().c_str(), nullptr);
        ASSERT_NE(full, nullptr);
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, c.width, c.height, GDK_INTERP_BILINEAR);
        EXPECT_EQ(saw.image, ImageOf(scaled));
        g_object_unref(scaled);
        g_object_unref(full);
    }
}

// The bytes this process has read (all its threads), as the kernel counts
// them.
long long BytesRead()
{
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        long long value = 0;
        io >> value;
        if (key == "rchar:")
            return value;
    }
    return -1;
}

// gdk_pixbuf_get_file_info of a large file (a 16000 x 16000 header, the
// rest a hole of 768 MB) reads its start alone: the size is told from the
// header as it is fed, and no child runs.
TEST_F(PixbufTest, FileInfoOfALargeFileReadsItsStartAlone)
{
    testutil::TempDir dir;
    const std::string path = dir.file("large.tga");
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3e, 0x80, 0x3e, 24, 0};
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    std::filesystem::resize_file(path, sizeof header + 16000ULL * 16000 * 3);
    testutil::TempDir hostDir;
    const std::string ran = hostDir.file("ran");
    const std::string host = hostDir.file("host");
    std::ofstream(host) << "#!/bin/sh\ntouch " << ran << "\nexit 1\n";
    std::filesystem::permissions(host, std::filesystem::perms::owner_all);
    ScopedEnv hostSetting("TARGA_PIXBUF_HOST", host);
    const long long before = BytesRead();
    int width = 0, height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
    const long long read = BytesRead() - before;
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(width, 16000);
    EXPECT_EQ(height, 16000);
    EXPECT_LT(read, 1 << 20) << "bytes read";
    EXPECT_FALSE(std::filesystem::exists(ran)) << "a child ran";
}

// gdk-pixbuf calls a module declared thread-safe from several threads at
// once: every load gets its own process and succeeds.
TEST_F(PixbufTest, ThreadsLoadingAtOnceAllSucceed)
{
    const std::vector<SampleEntry> files = {ManifestEntry("tinytga/logo_type9_16bpp_tl.tga"),
                                            ManifestEntry("pillow-misc/rgb32rle.tga"),
                                            ManifestEntry("zigimg/cbw8.tga"), ManifestEntry("oiio/crash1708.tga")};
    for (const SampleEntry& e : files)
        ASSERT_TRUE(e.problem.empty()) << e.problem;
    constexpr int kThreads = 4, kRounds = 3;
    std::barrier start(kThreads);
    std::atomic<int> right{0};
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                const SampleEntry& e = files[static_cast<std::size_t>((t + round) % kThreads)];
                Image image;
                std::string error;
                if (!LoadFile(e.fullPath(), image, error))
                    failures[static_cast<std::size_t>(t)] += e.path + ": " + error + "\n";
                else if (RasterSha(image, e.mode) != e.sha256)
                    failures[static_cast<std::size_t>(t)] += e.path + ": other pixels\n";
                else
                    ++right;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& f : failures)
        EXPECT_EQ(f, "");
    EXPECT_EQ(right.load(), kThreads * kRounds);
}

// The code tests/bad/MANIFEST gives a file of the bad-file corpus.
int BadFileCode(const std::string& name)
{
    std::ifstream in(TARGA_SOURCE_DIR "/tests/bad/MANIFEST");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string file, mode;
        int code = 0;
        if (fields >> file >> mode >> code && file == name && mode == "error")
            return code;
    }
    return 0;
}

// Hostile files: sizes past what anything opens, a colour map that runs
// past the file or ends before it begins, pixels cut short. Each fails, or
// falls back, with this process going on as before.
TEST_F(PixbufTest, HostileFilesFailCleanly)
{
    for (const char* name : {"width-65535.tga", "row-bytes-90000.tga", "colormap-past-end.tga",
                             "colormap-length-65535.tga", "cut-in-pixels.tga"}) {
        SCOPED_TRACE(name);
        SampleEntry e;
        e.path = name;
        e.mode = "error";
        e.errorCode = BadFileCode(name);
        ASSERT_NE(e.errorCode, 0) << name << " is not an error in tests/bad/MANIFEST";
        Image image;
        std::string error;
        const std::string path = TARGA_SOURCE_DIR "/tests/bad/files/" + e.path;
        const bool loaded = LoadFile(path, image, error);
        ExpectAsListed(e, path, loaded, image, error);
    }
}

} // namespace
