// Opening and saving every kind of TGA file through the plug-in and the
// host, beside stb_image and stb_image_write on the same files in the same
// run. Each benchmark first checks that both sides give the same pixels.
//
// Counters: MB/s of image bytes in host memory (rows x columns x the
// document's channels), stb_MB/s, x_stb (the plug-in's rate over stb's) and
// x_memcpy (over the memcpy rate of this run, the first benchmark). The two
// sides take turns within each iteration; the Time column covers both.
//
// stb_image_write cannot write colour-mapped or 16-bit files: those saves
// have no stb figures. Its TGA writer is run without run-length encoding,
// since the plug-in saves uncompressed pixel data only.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/dialog_script.h"
#include "host/document.h"
#include "host/plugin.h"
#include "host/session.h"
#include "tga_maker.h"
#include "toolbox_screen.h"

namespace {

using bench::Content;
using bench::FileShape;
using bench::Kind;
using Clock = std::chrono::steady_clock;

double g_memcpyMBps = 0;

struct Run {
    host::PluginModule plugin;
    std::string dir;
    std::map<std::string, std::string> files; // name -> path

    ~Run()
    {
        for (const auto& [name, path] : files)
            std::remove(path.c_str());
        if (!dir.empty())
            rmdir(dir.c_str());
    }
};

Run& TheRun()
{
    static Run run;
    return run;
}

std::string ShapeName(const FileShape& shape)
{
    return std::string(bench::KindName(shape.kind)) + (shape.content == Content::Photo ? "/photo" : "/flat") +
           (shape.rle ? "/rle" : "/raw") + (shape.topDown ? "/topdown" : "/bottomup");
}

std::string FileFor(const FileShape& shape)
{
    Run& run = TheRun();
    std::string name = ShapeName(shape);
    const auto it = run.files.find(name);
    if (it != run.files.end())
        return it->second;
    std::string flat = name;
    for (char& ch : flat)
        if (ch == '/')
            ch = '-';
    const std::string path = run.dir + "/" + flat + ".tga";
    if (!bench::WriteFile(path, bench::MakeTga(shape)))
        return {};
    run.files[name] = path;
    return path;
}

bool Open(const std::string& path, host::Document& document)
{
    host::PluginSession session(TheRun().plugin);
    return host::OpenDocumentFile(session, path, document).ok();
}

// The document's pixels as stb_image gives them: indices looked up in the
// palette.
std::vector<uint8_t> Raster(const host::Document& document)
{
    return document.pamRaster();
}

// 16-bit files keep five bits per channel; stb and the plug-in widen them
// differently, so only those five bits are compared.
bool SamePixels(Kind kind, const std::vector<uint8_t>& ours, const uint8_t* theirs, std::size_t size)
{
    if (ours.size() != size)
        return false;
    if (kind != Kind::Rgb16)
        return std::memcmp(ours.data(), theirs, size) == 0;
    for (std::size_t i = 0; i < size; ++i)
        if ((ours[i] >> 3) != (theirs[i] >> 3))
            return false;
    return true;
}

bool StbMatches(Kind kind, const std::string& path, const std::vector<uint8_t>& expected, std::string& why)
{
    int w = 0, h = 0, comp = 0;
    uint8_t* pixels = stbi_load(path.c_str(), &w, &h, &comp, 0);
    if (pixels == nullptr) {
        why = "stb_image cannot read " + path;
        return false;
    }
    const bool same = SamePixels(kind, expected, pixels,
                                 static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(comp));
    stbi_image_free(pixels);
    if (!same)
        why = "pixels differ from stb_image's for " + path;
    return same;
}

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void Report(benchmark::State& state, double imageMB, double ourSeconds, int64_t ourRuns, double stbSeconds,
            int64_t stbRuns)
{
    const double ours = imageMB * static_cast<double>(ourRuns) / ourSeconds;
    state.counters["MB/s"] = ours;
    if (stbRuns > 0) {
        const double stb = imageMB * static_cast<double>(stbRuns) / stbSeconds;
        state.counters["stb_MB/s"] = stb;
        state.counters["x_stb"] = ours / stb;
    }
    if (g_memcpyMBps > 0)
        state.counters["x_memcpy"] = ours / g_memcpyMBps;
}

void BM_Memcpy(benchmark::State& state)
{
    const std::size_t size = 48u << 20;
    std::vector<uint8_t> from(size, 1);
    std::vector<uint8_t> to(size, 2);
    const auto start = Clock::now();
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    g_memcpyMBps = static_cast<double>(size) / 1e6 * static_cast<double>(state.iterations()) / Seconds(start);
    state.counters["MB/s"] = g_memcpyMBps;
}

void BM_Open(benchmark::State& state, FileShape shape)
{
    const std::string path = FileFor(shape);
    host::Document first;
    if (path.empty() || !Open(path, first)) {
        state.SkipWithError("the plug-in cannot open the file");
        return;
    }
    std::string why;
    if (!StbMatches(shape.kind, path, Raster(first), why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const double imageMB = static_cast<double>(first.pixels().size()) / 1e6;

    // The two sides take turns, so that a change in the machine's load
    // between them moves both alike.
    double ourSeconds = 0;
    double stbSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        host::Document document;
        if (!Open(path, document)) {
            state.SkipWithError("an open failed");
            return;
        }
        benchmark::DoNotOptimize(document.pixels().data());
        ourSeconds += Seconds(start);

        start = Clock::now();
        int w = 0, h = 0, comp = 0;
        uint8_t* pixels = stbi_load(path.c_str(), &w, &h, &comp, 0);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
        stbSeconds += Seconds(start);
    }
    Report(state, imageMB, ourSeconds, state.iterations(), stbSeconds, state.iterations());
}

int DepthOf(Kind kind)
{
    return kind == Kind::Rgb16 ? 16 : (kind == Kind::Rgb32 ? 32 : 24);
}

bool Save(host::Document& document, Kind kind, const std::string& path)
{
    host::PluginSession session(TheRun().plugin);
    host::SaveOptions options;
    if (document.colorMode() == modeRGB) {
        const int depth = DepthOf(kind);
        options.beforeOptionsStart = [depth] {
            std::string error;
            if (!host::ScriptOptionsDialog(depth, error))
                std::fprintf(stderr, "bench: %s\n", error.c_str());
        };
    }
    int32_t size = 0;
    return host::SaveDocumentFile(session, path, document, size, options).ok();
}

void BM_Save(benchmark::State& state, FileShape shape)
{
    const std::string source = FileFor(shape);
    host::Document document;
    if (source.empty() || !Open(source, document)) {
        state.SkipWithError("the plug-in cannot open the source file");
        return;
    }
    const std::string ours = TheRun().dir + "/saved-plugin.tga";
    const std::string theirs = TheRun().dir + "/saved-stb.tga";
    const std::vector<uint8_t> expected = Raster(document);
    std::string why;
    if (!Save(document, shape.kind, ours) || !StbMatches(shape.kind, ours, expected, why)) {
        state.SkipWithError(why.empty() ? "the plug-in cannot save the image" : why.c_str());
        return;
    }
    // stb_image_write takes the document's own samples, when it can write
    // the kind at all.
    const bool stbCan = shape.kind == Kind::Gray8 || shape.kind == Kind::Rgb24 || shape.kind == Kind::Rgb32;
    const int comp = document.channels();
    auto stbWrite = [&] {
        return stbi_write_tga(theirs.c_str(), document.cols(), document.rows(), comp, document.pixels().data()) != 0;
    };
    if (stbCan && (!stbWrite() || !StbMatches(shape.kind, theirs, expected, why))) {
        state.SkipWithError(why.empty() ? "stb_image_write cannot save the image" : why.c_str());
        return;
    }
    const double imageMB = static_cast<double>(document.pixels().size()) / 1e6;

    double ourSeconds = 0;
    double stbSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        if (!Save(document, shape.kind, ours)) {
            state.SkipWithError("a save failed");
            return;
        }
        ourSeconds += Seconds(start);
        if (stbCan) {
            start = Clock::now();
            (void)stbWrite();
            stbSeconds += Seconds(start);
        }
    }
    Report(state, imageMB, ourSeconds, state.iterations(), stbSeconds, stbCan ? state.iterations() : 0);
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
}

void RegisterAll()
{
    benchmark::RegisterBenchmark("memcpy/48MiB", BM_Memcpy)->MinTime(0.5)->UseRealTime();
    const Kind kinds[] = {Kind::Gray8, Kind::Indexed8, Kind::Rgb16, Kind::Rgb24, Kind::Rgb32};
    for (Kind kind : kinds)
        for (Content content : {Content::Photo, Content::Flat})
            for (bool rle : {false, true})
                for (bool topDown : {false, true}) {
                    const FileShape shape{kind, content, rle, topDown, 4096, 4096};
                    benchmark::RegisterBenchmark(("open/" + ShapeName(shape)).c_str(), BM_Open, shape)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime()
                        ->MinTime(0.3);
                }
    for (Kind kind : kinds)
        for (Content content : {Content::Photo, Content::Flat}) {
            const FileShape shape{kind, content, false, false, 4096, 4096};
            benchmark::RegisterBenchmark(("save/" + std::string(bench::KindName(kind)) +
                                          (content == Content::Photo ? "/photo" : "/flat"))
                                             .c_str(),
                                         BM_Save, shape)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.3);
        }
}

} // namespace

int main(int argc, char** argv)
{
    Run& run = TheRun();
    std::string error;
    if (!run.plugin.load(host::DefaultPluginPath(), error)) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    if (!host::LoadDialogResources("", error)) {
        std::fprintf(stderr, "bench: %s\n", error.c_str());
        return 1;
    }
    // Files in memory where the machine has a memory file system: the figures
    // are then those of the codecs and the copies, not of the disk.
    char dir[] = "/dev/shm/targa-bench-XXXXXX";
    char fallback[] = "/tmp/targa-bench-XXXXXX";
    if (mkdtemp(dir) != nullptr) {
        run.dir = dir;
    } else if (mkdtemp(fallback) != nullptr) {
        run.dir = fallback;
    } else {
        std::perror("bench: mkdtemp");
        return 1;
    }
    stbi_write_tga_with_rle = 0;
    // stb_image takes each image from malloc. glibc serves a large block
    // from a heap that earlier iterations left warm or gave back, depending
    // on what else the process allocated, and moves its threshold for that
    // as blocks come and go; fixed, every load gets fresh memory, as the
    // first image a program opens does and as the host's fresh document does.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // The scripted options dialog flashes its button for a few ticks; the
    // saves are timed without that pause.
    TBSetDelaySleeps(false);

    RegisterAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
