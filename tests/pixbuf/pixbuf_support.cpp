/*
 * Loads TGA files through gdk-pixbuf in several ways and turns each result into an Image of packed
 * bytes, so that tests can compare or hash them whatever route the pixels took. LoadFile,
 * LoadWithGdkPixbufsOwn and LoadLikeGeeqie end in ImageOf, which copies, so no GdkPixbuf outlives
 * its loader call. RasterFor and RasterSha then bring an Image to the form the MANIFEST hashes.
 * The fixture wraps a test in process-wide checks: SetUp records the open descriptors after one
 * warm-up load, and TearDown compares against that record. Environment variables are process-wide
 * too, so ScopedEnv objects must end in reverse order of their making.
 */
#include "pixbuf_support.h"

#include <gmodule.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "manifest.h"
#include "sha256.h"

namespace pixtest {

namespace {

// Before gdk-pixbuf first reads its cache: this build's module beside
// gdk-pixbuf's own, and this build's targa-host for it to run.
const bool kPrivateLoaders = [] {
    // The last argument makes setenv replace a value already in the environment, so settings from
    // the caller's shell do not reach the tests.
    setenv("GDK_PIXBUF_MODULE_FILE", TARGA_PIXBUF_CACHE, 1);
    setenv("TARGA_PIXBUF_HOST", TARGA_HOST_PATH, 1);
    return true;
}();

} // namespace

Image ImageOf(GdkPixbuf* pixbuf)
{
    Image image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    image.alpha = gdk_pixbuf_get_has_alpha(pixbuf) != FALSE;
    // Four bytes a pixel with alpha, three without: an RGB row 3 pixels wide has 9 bytes even
    // where the stride is 12. Copying only these 9 keeps padding, whose content means nothing, out
    // of comparisons.
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * (image.alpha ? 4 : 3);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    for (int y = 0; y < image.height; ++y) {
        const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
        image.pixels.insert(image.pixels.end(), row, row + rowBytes);
    }
    return image;
}

void PrintTo(const Image& image, std::ostream* os)
{
    *os << image.width << " x " << image.height << (image.alpha ? " RGBA" : " RGB") << ", " << image.pixels.size()
        << " bytes";
}

bool RasterFor(const Image& image, const std::string& mode, Bytes& raster, std::string& problem)
{
    const std::size_t channels = image.alpha ? 4 : 3;
    // Alpha must be there exactly when the mode is rgba; a mismatch is reported before any pixel
    // is read, and raster is left as it was.
    if (image.alpha != (mode == "rgba")) {
        problem = std::string("the image ") + (image.alpha ? "has" : "has no") + " alpha, and the MANIFEST says " + mode;
        return false;
    }
    raster.clear();
    for (std::size_t i = 0; i < image.pixels.size(); i += channels) {
        const uint8_t* p = &image.pixels[i];
        if (mode == "gray") {
            // The channels must agree before one stands for all three: 7 7 7 becomes the single
            // byte 7, while 7 7 8 fails and leaves raster partly filled.
            if (p[0] != p[1] || p[0] != p[2]) {
                problem = "a pixel of a gray image is not gray";
                return false;
            }
            raster.push_back(p[0]);
        } else {
            raster.insert(raster.end(), p, p + channels);
        }
    }
    return true;
}

std::string RasterSha(const Image& image, const std::string& mode)
{
    Bytes raster;
    std::string problem;
    // The problem text takes the place of the hash, so a test comparing the result with an
    // expected hash fails with the reason in its output.
    return RasterFor(image, mode, raster, problem) ? testutil::Sha256Hex(raster) : problem;
}

testutil::SampleEntry ManifestEntry(const std::string& path)
{
    for (const testutil::SampleEntry& e : testutil::LoadManifest())
        if (e.path == path)
            return e;
    // The path is filled in as well, so the returned entry still says which file was asked for.
    testutil::SampleEntry missing;
    missing.path = path;
    missing.problem = path + " is not in the MANIFEST";
    return missing;
}

Bytes FileBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty result, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool LoadFile(const std::string& path, Image& image, std::string& error)
{
    GError* e = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &e);
    if (pixbuf == nullptr) {
        // The message belongs to the GError, so it is copied before g_clear_error frees it.
        error = e != nullptr ? e->message : "no image and no error";
        g_clear_error(&e);
        return false;
    }
    image = ImageOf(pixbuf);
    g_object_unref(pixbuf);
    return true;
}

namespace {

// Takes a reference of its own to the first pixbuf announced, so that it stays alive after
// stop_load ends the module's context. Later calls change nothing, and LoadWithGdkPixbufsOwn drops
// the reference.
void Keep(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data)
{
    auto** kept = static_cast<GdkPixbuf**>(data);
    if (*kept == nullptr)
        *kept = GDK_PIXBUF(g_object_ref(pixbuf));
}

} // namespace

bool LoadWithGdkPixbufsOwn(const std::string& path, Image& image, std::string& error)
{
    // Filled once, on the first call. The table starts zeroed, so begin_load stays null when the
    // module or its fill_vtable is not found, which the check below relies on. The module is not
    // closed, because the table points into its code.
    static GdkPixbufModule own = [] {
        GdkPixbufModule m{};
        GModule* module = g_module_open(TARGA_PIXBUF_OWN_TGA, G_MODULE_BIND_LOCAL);
        gpointer fill = nullptr;
        if (module != nullptr && g_module_symbol(module, "fill_vtable", &fill))
            reinterpret_cast<GdkPixbufModuleFillVtableFunc>(fill)(&m);
        return m;
    }();
    if (own.begin_load == nullptr) {
        error = "cannot load " TARGA_PIXBUF_OWN_TGA;
        return false;
    }
    const Bytes bytes = FileBytes(path);
    GdkPixbuf* pixbuf = nullptr;
    GError* e = nullptr;
    gpointer context = own.begin_load([](gint*, gint*, gpointer) {}, Keep, [](GdkPixbuf*, int, int, int, int, gpointer) {},
                                      &pixbuf, &e);
    bool ok = context != nullptr;
    // Stops at the first chunk refused. A file of 10000 bytes goes in as 4096, 4096 and 1808.
    for (std::size_t at = 0; ok && at < bytes.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, bytes.size() - at);
        ok = own.load_increment(context, bytes.data() + at, static_cast<guint>(n), &e) != FALSE;
    }
    // stop_load has to run after a failed chunk too, since it ends the context; hence ok is tested
    // after the call. It gets no error pointer then, because e may already be set and a GError
    // must not be set twice.
    if (context != nullptr)
        ok = own.stop_load(context, ok ? &e : nullptr) != FALSE && ok;
    if (ok && pixbuf != nullptr)
        image = ImageOf(pixbuf);
    else
        error = e != nullptr ? e->message : "no image";
    g_clear_error(&e);
    if (pixbuf != nullptr)
        g_object_unref(pixbuf);
    // The caller must pass in an empty error, as its content counts towards the result.
    return ok && error.empty();
}

ViewerSaw LoadLikeGeeqie(const std::string& path, int width, int height)
{
    // The signal handlers get a pointer to this local, so the loader must be released before the
    // function returns.
    struct Seen {
        ViewerSaw saw;
        int width, height;
    } seen{{}, width, height};
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tga", nullptr);
    if (loader == nullptr) {
        seen.saw.error = "no loader for tga";
        return seen.saw;
    }
    g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int, int, gpointer data) {
                         const auto* s = static_cast<Seen*>(data);
                         if (s->width > 0)
                             gdk_pixbuf_loader_set_size(l, s->width, s->height);
                     }),
                     &seen);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, gpointer data) {
                         auto* s = static_cast<Seen*>(data);
                         GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(l);
                         ++s->saw.prepared;
                         // Sized from the pixbuf and all false, so a row stays false until an
                         // area-updated signal covers it.
                         s->saw.rowsTold.assign(static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf)), false);
                         // Geeqie's image-load.c: memset(pix, 0, rs * h).
                         std::memset(gdk_pixbuf_get_pixels(pixbuf), 0,
                                     static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)) *
                                         static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf)));
                     }),
                     &seen);
    g_signal_connect(loader, "area-updated",
                     G_CALLBACK(+[](GdkPixbufLoader*, int, int y, int, int h, gpointer data) {
                         auto* s = static_cast<Seen*>(data);
                         if (s->saw.prepared == 0) {
                             s->saw.updatedEarly = true;
                             return;
                         }
                         // Marks rows y up to y + h - 1, cut off at the image's height: y 30 and h
                         // 5 in an image of 32 rows marks 30 and 31.
                         for (int row = y; row < y + h && row < static_cast<int>(s->saw.rowsTold.size()); ++row)
                             s->saw.rowsTold[static_cast<std::size_t>(row)] = true;
                     }),
                     &seen);
    const Bytes bytes = FileBytes(path);
    GError* error = nullptr;
    bool written = true;
    for (std::size_t at = 0; written && at < bytes.size(); at += 65536)
        written = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min<std::size_t>(65536, bytes.size() - at),
                                          &error) != FALSE;
    // A loader must be closed before its last reference goes, even after a failed write. The error
    // from that write is kept by passing none here.
    const bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr) != FALSE;
    seen.saw.loaded = written && closed;
    if (error != nullptr)
        seen.saw.error = error->message;
    g_clear_error(&error);
    // The loader owns the pixbuf it returns, so it is copied before the loader is released and is
    // not unreferenced itself.
    if (seen.saw.loaded && gdk_pixbuf_loader_get_pixbuf(loader) != nullptr)
        seen.saw.image = ImageOf(gdk_pixbuf_loader_get_pixbuf(loader));
    g_object_unref(loader);
    return seen.saw;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name)
{
    // The old value is copied before setenv, which may invalidate the pointer getenv gave. had_
    // tells a variable set to an empty string from one not set, so the destructor knows whether to
    // restore or unset.
    if (const char* old = std::getenv(name)) {
        had_ = true;
        old_ = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

std::set<int> OpenDescriptors()
{
    std::set<int> fds;
    // The listing's own descriptor is counted too. With 0 to 2 open it takes 3 each time, so two
    // calls still agree when nothing else has changed.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

bool NoChildren()
{
    int status = 0;
    // With WNOHANG, waitpid gives 0 for a running child and the pid of an ended one, which it
    // reaps; only the ECHILD error means there are none.
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

void PixbufTest::SetUp()
{
    tmp_ = std::make_unique<testutil::TempDir>();
    tmpdir_ = std::make_unique<ScopedEnv>("TMPDIR", tmp_->path());
    Image image;
    std::string error;
    ASSERT_TRUE(LoadFile(testutil::SamplePath("pillow/1x1_l_bl_raw.tga"), image, error)) << error;
    // Taken after the warm-up load, so descriptors gdk-pixbuf opens once and keeps are not blamed
    // on the test.
    before_ = OpenDescriptors();
}

void PixbufTest::TearDown()
{
    if (IsSkipped())
        return;
    EXPECT_TRUE(NoChildren()) << "a child process is left";
    EXPECT_EQ(OpenDescriptors(), before_) << "descriptors were left open";
    for (const auto& left : std::filesystem::directory_iterator(tmp_->path()))
        ADD_FAILURE() << left.path() << " is left in $TMPDIR";
    // Puts $TMPDIR back while the folder it names still exists; tmp_ goes later, with the fixture.
    tmpdir_.reset();
}

} // namespace pixtest
