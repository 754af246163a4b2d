// Shared test fixtures: temporary files, and a harness that wires the
// plug-in's globals to a parameter block and the host's services, so unit
// tests can call inner procedures directly.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/pixel_store.h"
#include "host/document.h"
#include "host/plugin.h"
#include "host/services.h"
#include "targa.h"

namespace host {
// GoogleTest shows a document's pixels as it shows a vector of bytes.
void PrintTo(const PixelStore& store, std::ostream* out);
} // namespace host

namespace testutil {

using Bytes = std::vector<uint8_t>;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const Bytes& bytes);

// Little-endian builders for hand-made fixtures.
void PutWord(Bytes& out, uint32_t value);
void PutDWord(Bytes& out, uint32_t value);

// Globals, parameter block and host services, as one call of the entry
// point would see them. The globals live outside a handle here; everything
// the plug-in allocates goes through the real callbacks and the stand-in.
class PluginHarness {
public:
    PluginHarness();
    PluginHarness(const PluginHarness&) = delete;
    PluginHarness& operator=(const PluginHarness&) = delete;
    ~PluginHarness();

    HostParamBlock params{};
    host::HostServices services;
    GlobalData globals{};
    TempDir dir;

    // Runs one step as Dispatch would: result cleared first, the heap
    // scrambled after, with this harness's services current whatever other
    // harness is alive. Returns the step's result.
    int16_t run(void (*handler)(GlobalData*));

    // Writes bytes to a temporary file and opens it for reading as fileRef.
    void openInput(const Bytes& bytes);
    // Creates an empty temporary file and opens it for writing as fileRef.
    void openOutput();
    // The bytes of the file opened with openOutput, as they stand now.
    Bytes outputBytes() const;
    void closeFile();

    // The layout record, created on first use. The pointer is valid until the
    // next call that may move memory.
    FileLayout* layout();

private:
    std::string filePath_;
    // For the plug-in's functions a test calls directly, outside run(): the
    // harness made last is the current one while it lives.
    host::HostServices::Current current_{services};
};

} // namespace testutil

// ---- TGA files for the read-side tests ------------------------------------

namespace testutil {

// A TGA file put together field by field: header, image ID, colour map,
// pixel data as given, then whatever trailer bytes follow. The one builder of
// TGA bytes for every test.
struct TgaFields {
    uint8_t imageType = 2; // as in the file: 9 to 11 for run-length data
    uint8_t pixelDepth = 24;
    uint16_t width = 1;
    uint16_t height = 1;
    uint8_t descriptor = 0x20; // top-down unless told
    uint8_t colorMapType = 0;
    uint16_t colorMapFirst = 0;
    uint16_t colorMapLength = 0;
    uint8_t colorMapEntryBits = 0;
    uint16_t xOrigin = 0; // which the reader drops
    uint16_t yOrigin = 0;
    // The ID length field when it is to differ from imageId's size (a header
    // that announces an ID the bytes do not hold); -1 = imageId's size.
    int idLengthField = -1;
    Bytes imageId;
    Bytes colorMap;
    Bytes pixels;
    Bytes trailer;
};
Bytes BuildTga(const TgaFields& tga);
// A TGA 2.0 footer naming the extension area and developer directory;
// dot and last are the signature's two closing bytes, '.' and 0 when valid.
Bytes TgaFooter(uint32_t extensionOffset, uint32_t directoryOffset, uint8_t dot = '.', uint8_t last = 0);
// A 2 x 1 bottom-up 24-bit image whose developer directory carries block
// as its tag-20 entry.
Bytes TgaWithResourceBlock(const Bytes& block);

// The TGA file in an input of the open fuzzer (fuzz/corpus/open/NAME): the
// input less its last three bytes, which set up the fuzzer's host.
Bytes OpenFuzzerFile(const std::string& name);

// The plug-in under test (TARGA_PLUGIN_PATH), loaded with dlopen once per
// test binary, as the host loads it. A load failure fails the test that
// asked; loaded() then says false.
const host::PluginModule& TestPlugin();

// What the host holds after a whole read: the image as PAM would store it
// (gray; red, green, blue; plus alpha for four channels), rows top-down,
// indexed pixels as the host's pixel values (one byte each).
struct ReadOutcome {
    int16_t result = 0;
    int16_t colorMode = 0;
    int16_t rows = 0;
    int16_t cols = 0;
    int channels = 0;
    Bytes pixels;
    // areaTop, areaBottom of each band delivered, in order.
    std::vector<std::pair<int16_t, int16_t>> bands;
};
// Runs Read Start, Read Continue until no band follows (or a failure), and
// Read Finish through the harness, copying each band out of the strip by
// the layout fields alone.
ReadOutcome ReadThrough(PluginHarness& h, const Bytes& file);

} // namespace testutil
