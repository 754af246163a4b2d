// What the gdk-pixbuf tests share: gdk-pixbuf set up with the tests'
// private loaders.cache (the module of this build beside gdk-pixbuf's own
// modules, as an installed system lists them), images as plain bytes,
// gdk-pixbuf's own TGA module called directly, and a check that a test
// leaves no child process and no descriptor behind.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "manifest.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pixtest {

using Bytes = std::vector<uint8_t>;

// A pixbuf's pixels, rows without their padding.
struct Image {
    int width = 0;
    int height = 0;
    bool alpha = false;
    Bytes pixels;
    bool operator==(const Image& other) const = default;
};
Image ImageOf(GdkPixbuf* pixbuf);
void PrintTo(const Image& image, std::ostream* os);

// The image as the corpus MANIFEST hashes it for a mode: gray one byte a
// pixel (red, green and blue must agree), rgb and indexed three, rgba four.
// False, with problem set, when the image cannot be that.
bool RasterFor(const Image& image, const std::string& mode, Bytes& raster, std::string& problem);

// The SHA-256 of RasterFor's raster, or why there is none.
std::string RasterSha(const Image& image, const std::string& mode);

// The corpus MANIFEST's entry for a file (an entry with a problem when it
// has none).
testutil::SampleEntry ManifestEntry(const std::string& path);

Bytes FileBytes(const std::string& path);

// gdk_pixbuf_new_from_file: true with the image, or false with the error's
// message.
bool LoadFile(const std::string& path, Image& image, std::string& error);

// The file through gdk-pixbuf's own TGA module alone, called as gdk-pixbuf
// calls it (in chunks), whatever the cache says.
bool LoadWithGdkPixbufsOwn(const std::string& path, Image& image, std::string& error);

// What a viewer that clears the image at area-prepared (as Geeqie does)
// saw of a load through a loader fed the file in 64 KiB pieces.
struct ViewerSaw {
    bool loaded = false;
    std::string error;
    int prepared = 0;            // area-prepared signals
    bool updatedEarly = false;   // an area-updated before area-prepared
    std::vector<bool> rowsTold;  // the rows area-updated covered
    Image image;                 // the loader's image at the end
};
// width and height: the size set at size-prepared; 0 for the image's own.
ViewerSaw LoadLikeGeeqie(const std::string& path, int width = 0, int height = 0);

// Sets an environment variable for a scope, and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// The descriptors this process has open.
std::set<int> OpenDescriptors();
// True when this process has no child, running or ended and unreaped.
bool NoChildren();

// Every test of the group: a private $TMPDIR, gdk-pixbuf warmed up by one
// load, then the test, then no child process left, the same descriptors
// open as before, and nothing left in $TMPDIR (targa-host stages its
// answer there).
class PixbufTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

private:
    std::set<int> before_;
    std::unique_ptr<testutil::TempDir> tmp_;
    std::unique_ptr<ScopedEnv> tmpdir_;
};

} // namespace pixtest
