/*
 * Builds TGA files byte by byte and runs the plug-in's read handlers on them without a host
 * session. PluginHarness ties a parameter block, services and globals together, and run() makes
 * each handler call with those services current. ReadThrough() follows the whole path: the bytes
 * go to a temporary file, Read Start sets the image's shape, Read Continue hands out bands until
 * pixelData is null, and Read Finish runs on success and failure alike. Tests that go through a
 * session share the module loaded by TestPlugin() instead.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "toolbox_control.h"

// GoogleTest finds this by argument-dependent lookup, so it must be in PixelStore's own namespace.
void host::PrintTo(const PixelStore& store, std::ostream* out)
{
    *out << testing::PrintToString(store.toVector());
}

namespace testutil {

TempDir::TempDir()
{
    // mkdtemp writes the unique name over the six X's in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "targa-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        ADD_FAILURE() << "cannot make a temporary directory";
    path_ = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all reports failure without throwing; an exception leaving a
    // destructor would end the test run.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty vector, not a test failure, so callers check the
// size.
Bytes ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void PutWord(Bytes& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// Low word first, each word low byte first: 0x12345678 becomes 78 56 34 12.
void PutDWord(Bytes& out, uint32_t value)
{
    PutWord(out, value & 0xFFFF);
    PutWord(out, value >> 16);
}

PluginHarness::PluginHarness()
{
    services.install(params);
    InitGlobals(&globals);
    globals.params = &params;
    params.modeMask = 0b1110;
    params.hostSignature = host::kSignature;
}

// The body runs before any member is destroyed: buffers and the record go back while the services
// exist, and the file is closed before dir removes it.
PluginHarness::~PluginHarness()
{
    closeFile();
    ReleaseBuffers(&globals);
    if (params.persistentInfo != nullptr) {
        params.disposeHandle(params.persistentInfo);
        params.persistentInfo = nullptr;
    }
}

// A failed ASSERT leaves only this method; the calling test goes on unless it checks
// HasFatalFailure().
void PluginHarness::openInput(const Bytes& bytes)
{
    closeFile();
    filePath_ = dir.file("input.tga");
    WriteFileBytes(filePath_, bytes);
    ASSERT_EQ(TBOpenFile(filePath_.c_str(), tbOpenRead, &params.fileRef), noErr);
}

void PluginHarness::openOutput()
{
    closeFile();
    filePath_ = dir.file("output.tga");
    ASSERT_EQ(TBOpenFile(filePath_.c_str(), tbOpenCreate, &params.fileRef), noErr);
}

// Reads by path, not through fileRef, so it also works after closeFile(). The path is that of the
// file opened last.
Bytes PluginHarness::outputBytes() const
{
    return ReadFileBytes(filePath_);
}

void PluginHarness::closeFile()
{
    if (params.fileRef != 0) {
        TBCloseFile(params.fileRef);
        params.fileRef = 0;
    }
}

// Handlers return nothing and report through globals.result; without the reset an earlier step's
// error would show again. As the heap is scrambled afterwards, fetch layout() anew after each run.
int16_t PluginHarness::run(void (*handler)(GlobalData*))
{
    const host::HostServices::Current current(services);
    globals.params = &params;
    globals.result = noErr;
    handler(&globals);
    TBScrambleHeap();
    return globals.result;
}

FileLayout* PluginHarness::layout()
{
    if (params.persistentInfo == nullptr) {
        EXPECT_EQ(AllocateRevertInfo(&globals), noErr);
    }
    return params.persistentInfo != nullptr ? LayoutOf(&globals) : nullptr;
}

} // namespace testutil

// ---- TGA files for the read-side tests ------------------------------------

namespace testutil {

// Nothing is checked for consistency: a test may declare 16000 rows and supply 200. The header
// fields add up to 18 bytes.
Bytes BuildTga(const TgaFields& tga)
{
    const auto idLength = static_cast<uint8_t>(tga.idLengthField >= 0 ? static_cast<std::size_t>(tga.idLengthField) : tga.imageId.size());
    Bytes out{idLength, tga.colorMapType, tga.imageType};
    PutWord(out, tga.colorMapFirst);
    PutWord(out, tga.colorMapLength);
    out.push_back(tga.colorMapEntryBits);
    PutWord(out, tga.xOrigin);
    PutWord(out, tga.yOrigin);
    PutWord(out, tga.width);
    PutWord(out, tga.height);
    out.push_back(tga.pixelDepth);
    out.push_back(tga.descriptor);
    for (const Bytes* part : {&tga.imageId, &tga.colorMap, &tga.pixels, &tga.trailer})
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

Bytes TgaFooter(uint32_t extensionOffset, uint32_t directoryOffset, uint8_t dot, uint8_t last)
{
    Bytes out;
    PutDWord(out, extensionOffset);
    PutDWord(out, directoryOffset);
    const char signature[] = "TRUEVISION-XFILE";
    // Sixteen characters, leaving out the literal's terminating zero; with two offsets and two
    // closing bytes the footer is 26 bytes.
    out.insert(out.end(), signature, signature + 16);
    out.push_back(dot);
    out.push_back(last);
    return out;
}

Bytes TgaWithResourceBlock(const Bytes& block)
{
    TgaFields tga;
    tga.width = 2;
    tga.descriptor = 0;
    tga.pixels = {10, 20, 30, 40, 50, 60};
    // The directory follows the 18-byte header and 2 x 3 pixel bytes, at 24. Its count (2) and
    // single entry (2 + 4 + 4) take 12 bytes, so the block starts at 36. An image ID or a larger
    // image would shift both.
    const uint32_t directory = static_cast<uint32_t>(kHeaderSize) + 6;
    PutWord(tga.trailer, 1);
    PutWord(tga.trailer, kResourceTag);
    PutDWord(tga.trailer, directory + 12);
    PutDWord(tga.trailer, static_cast<uint32_t>(block.size()));
    tga.trailer.insert(tga.trailer.end(), block.begin(), block.end());
    const Bytes footer = TgaFooter(0, directory);
    tga.trailer.insert(tga.trailer.end(), footer.begin(), footer.end());
    return BuildTga(tga);
}

Bytes OpenFuzzerFile(const std::string& name)
{
    const Bytes input = ReadFileBytes(std::string(TARGA_SOURCE_DIR) + "/fuzz/corpus/open/" + name);
    // Also covers a missing file, and keeps end() - 3 from stepping before begin().
    if (input.size() <= 3)
        return {};
    return Bytes(input.begin(), input.end() - 3);
}

const host::PluginModule& TestPlugin()
{
    static host::PluginModule module;
    // After a failed load the next caller tries again and its test fails too.
    if (!module.loaded()) {
        std::string error;
        if (!module.load(TARGA_PLUGIN_PATH, error))
            ADD_FAILURE() << error;
    }
    return module;
}

ReadOutcome ReadThrough(PluginHarness& h, const Bytes& file)
{
    ReadOutcome outcome;
    h.openInput(file);
    outcome.result = h.run(DoReadStart);
    if (outcome.result == noErr) {
        const HostParamBlock& p = h.params;
        outcome.colorMode = p.colorMode;
        outcome.rows = p.imageRows;
        outcome.cols = p.imageCols;
        // lastChannel counts from 0: 2 means three channels, 3 means four.
        outcome.channels = p.colorMode == modeRGB ? p.lastChannel + 1 : 1;
        const size_t cols = static_cast<size_t>(p.imageCols);
        const size_t channels = static_cast<size_t>(outcome.channels);
        outcome.pixels.assign(static_cast<size_t>(p.imageRows) * cols * channels, 0);
        for (;;) {
            outcome.result = h.run(DoReadContinue);
            // A null pixelData with noErr is the normal end. After an error, rows not yet
            // delivered stay zero in pixels.
            if (outcome.result != noErr || p.pixelData == nullptr)
                break;
            outcome.bands.emplace_back(p.areaTop, p.areaBottom);
            const uint8_t* strip = reinterpret_cast<const uint8_t*>(p.pixelData);
            for (int y = p.areaTop; y < p.areaBottom; ++y) {
                for (int x = p.areaLeft; x < p.areaRight; ++x) {
                    // The strip starts at the band's top left corner, so coordinates are taken
                    // relative to it: y = 66 in a band from 64, with lineStride 300, is 600 bytes
                    // in.
                    const uint8_t* pixel = strip + (y - p.areaTop) * p.lineStride + (x - p.areaLeft) * p.pixelStride;
                    uint8_t* out = &outcome.pixels[(static_cast<size_t>(y) * cols + static_cast<size_t>(x)) * channels];
                    if (outcome.channels == 1) {
                        out[0] = pixel[0];
                        continue;
                    }
                    for (int c = 0; c < outcome.channels; ++c) {
                        // channelOrder gives the stored position of red, green and blue: with 2,
                        // 1, 0 red is read from position 2. A fourth channel is taken from
                        // position 3.
                        const int position = c < 3 ? p.channelOrder[c] : 3;
                        out[c] = pixel[position * p.channelStride];
                    }
                }
            }
        }
    }
    // Kept apart from outcome.result, so a clean finish does not hide the error that ended the
    // read.
    const int16_t finish = h.run(DoReadFinish);
    EXPECT_EQ(finish, noErr);
    EXPECT_EQ(h.services.liveBuffers(), 0u) << "Read Finish leaves every buffer released";
    return outcome;
}

} // namespace testutil
