// The main screen: a framebuffer of 0x00RRGGBB pixels with the desktop below
// a 20-pixel menu bar, the windows drawn into it back to front, the outline
// DragWindow drags over them, and the snapshot that writes it to a PNG file;
// also a picture of one window alone, drawn the same way, for the window
// front end.

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "toolbox_internal.h"

namespace {

// Where drawing goes: the screen's framebuffer, or for the time of
// PictureOfWindow a picture of one window, perhaps at a larger scale. Its
// pixel (0, 0) is the global point (left, top); at scale s each global
// point is s x s of its pixels, and a device point (x, y) is the pixel at
// the global point (x / s, y / s) of the finer grid.
struct Canvas {
    int left = 0;
    int top = 0;
    int width = 0;  // in global points
    int height = 0;
    int scale = 1;
    uint32_t* pixels = nullptr; // width * scale pixels a row
};

const Canvas* gPicture = nullptr; // set while PictureOfWindow draws

Canvas Target()
{
    if (gPicture != nullptr)
        return *gPicture;
    tb::Screen& screen = tb::TheScreen();
    return Canvas{0, 0, screen.width, screen.height, 1, screen.pixels.data()};
}

// The canvas's pixel at a device point, which lies on it.
uint32_t* PixelAt(const Canvas& canvas, int x, int y)
{
    return canvas.pixels +
           static_cast<size_t>(y - canvas.top * canvas.scale) * static_cast<size_t>(canvas.width * canvas.scale) +
           static_cast<size_t>(x - canvas.left * canvas.scale);
}

// The device rectangle of a global one, within the clip and the canvas.
struct DeviceBox {
    int left, top, right, bottom;
    bool empty() const { return right <= left || bottom <= top; }
};

DeviceBox Within(const Canvas& canvas, int left, int top, int right, int bottom, const tb::Clip& clip)
{
    const int s = canvas.scale;
    return DeviceBox{std::max({left, clip.left * s, canvas.left * s}), std::max({top, clip.top * s, canvas.top * s}),
                     std::min({right, clip.right * s, (canvas.left + canvas.width) * s}),
                     std::min({bottom, clip.bottom * s, (canvas.top + canvas.height) * s})};
}

void Blend(uint32_t& dst, uint32_t color, unsigned alpha)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const unsigned d = (dst >> shift) & 0xFF;
        const unsigned c = (color >> shift) & 0xFF;
        const unsigned mixed = (c * alpha + d * (255 - alpha) + 127) / 255;
        out |= static_cast<uint32_t>(mixed) << shift;
    }
    dst = out;
}

} // namespace

namespace tb {

Screen& TheScreen()
{
    static Screen screen;
    if (screen.pixels.empty())
        screen.pixels.assign(static_cast<size_t>(screen.width) * static_cast<size_t>(screen.height), kDesktop);
    return screen;
}

void MarkDirty()
{
    TheScreen().dirty = true;
}

Clip ScreenClip()
{
    const Canvas canvas = Target();
    return Clip{canvas.left, canvas.top, canvas.left + canvas.width, canvas.top + canvas.height};
}

int DrawingScale()
{
    return Target().scale;
}

void FillDeviceRect(int left, int top, int right, int bottom, uint32_t color, const Clip& clip)
{
    const Canvas canvas = Target();
    const DeviceBox box = Within(canvas, left, top, right, bottom, clip);
    if (box.empty())
        return;
    for (int y = box.top; y < box.bottom; ++y)
        std::fill(PixelAt(canvas, box.left, y), PixelAt(canvas, box.right, y), color);
}

void BlendDevicePixel(int x, int y, uint32_t color, unsigned alpha, const Clip& clip)
{
    const Canvas canvas = Target();
    if (alpha == 0 || Within(canvas, x, y, x + 1, y + 1, clip).empty())
        return;
    Blend(*PixelAt(canvas, x, y), color, alpha);
}

void FillRect(int left, int top, int right, int bottom, uint32_t color, const Clip& clip)
{
    const int s = DrawingScale();
    FillDeviceRect(left * s, top * s, right * s, bottom * s, color, clip);
}

void PutPixel(int h, int v, uint32_t color, const Clip& clip)
{
    FillRect(h, v, h + 1, v + 1, color, clip);
}

void InvertPixel(int h, int v, const Clip& clip)
{
    const Canvas canvas = Target();
    const int s = canvas.scale;
    const DeviceBox box = Within(canvas, h * s, v * s, (h + 1) * s, (v + 1) * s, clip);
    for (int y = box.top; y < box.bottom; ++y)
        for (int x = box.left; x < box.right; ++x)
            *PixelAt(canvas, x, y) ^= kWhite;
}


namespace {

void DrawDesktop()
{
    Screen& screen = TheScreen();
    const Clip clip = ScreenClip();
    FillRect(0, tbMenuBarHeight, screen.width, screen.height, kDesktop, clip);
    FillRect(0, 0, screen.width, tbMenuBarHeight - 1, kWhite, clip);
    FillRect(0, tbMenuBarHeight - 1, screen.width, tbMenuBarHeight, kBlack, clip);
}

// Inverts every other pixel of the frame's one-pixel edge (those whose
// coordinates add up to an even number: the gray pattern), each pixel once.
void InvertOutline(const Rect& frame)
{
    Screen& screen = TheScreen();
    const int l = frame.left, t = frame.top, r = frame.right - 1, b = frame.bottom - 1;
    if (r < l || b < t)
        return;
    auto invert = [&screen](int h, int v) {
        if (((h + v) & 1) != 0 || h < 0 || v < 0 || h >= screen.width || v >= screen.height)
            return;
        screen.pixels[static_cast<size_t>(v) * static_cast<size_t>(screen.width) + static_cast<size_t>(h)] ^= kWhite;
    };
    for (int h = l; h <= r; ++h) {
        invert(h, t);
        if (b != t)
            invert(h, b);
    }
    for (int v = t + 1; v < b; ++v) {
        invert(l, v);
        if (r != l)
            invert(r, v);
    }
}

} // namespace

void RedrawAll()
{
    Screen& screen = TheScreen();
    // Cleared first: drawing a window's items may mark the screen again.
    screen.dirty = false;
    ++screen.redraws;
    DrawDesktop();
    for (const std::unique_ptr<TBWindow>& window : Windows())
        DrawWindow(*window);
    if (screen.outlineShown)
        InvertOutline(screen.outline);
}

void ShowDragOutline(const Rect& frame)
{
    Screen& screen = TheScreen();
    if (screen.dirty)
        RedrawAll(); // the outline goes over the screen as it stands
    if (screen.outlineShown) {
        if (screen.outline.top == frame.top && screen.outline.left == frame.left &&
            screen.outline.bottom == frame.bottom && screen.outline.right == frame.right)
            return;
        InvertOutline(screen.outline);
    }
    screen.outline = frame;
    screen.outlineShown = true;
    InvertOutline(frame);
}

void HideDragOutline()
{
    Screen& screen = TheScreen();
    if (!screen.outlineShown)
        return;
    InvertOutline(screen.outline);
    screen.outlineShown = false;
}

std::vector<uint32_t> PictureOfWindow(TBWindow& window, Rect& frame, int scale)
{
    frame = StructureRect(window);
    const int width = std::max(0, frame.right - frame.left);
    const int height = std::max(0, frame.bottom - frame.top);
    std::vector<uint32_t> pixels(static_cast<size_t>(width * scale) * static_cast<size_t>(height * scale), kDesktop);
    if (pixels.empty())
        return pixels;
    const Canvas picture{frame.left, frame.top, width, height, scale, pixels.data()};
    const Canvas* saved = gPicture;
    gPicture = &picture;
    DrawWindow(window);
    gPicture = saved;
    return pixels;
}

} // namespace tb

namespace {

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    FILE* file = nullptr;
    ~PngWriter()
    {
        if (png != nullptr)
            png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        if (file != nullptr)
            std::fclose(file);
    }
};

void PutMessage(char* message, size_t size, const std::string& text)
{
    if (message == nullptr || size == 0)
        return;
    std::snprintf(message, size, "%s", text.c_str());
}

// Writes rows of RGB bytes; false with error set when libpng or the file fails.
bool WritePng(const char* path, const std::vector<uint8_t>& rgb, int width, int height, std::string& error)
{
    PngWriter writer;
    writer.file = std::fopen(path, "wb");
    if (writer.file == nullptr) {
        error = std::string(path) + ": cannot create the snapshot: " + std::strerror(errno);
        return false;
    }
    writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (writer.png != nullptr)
        writer.info = png_create_info_struct(writer.png);
    if (writer.png == nullptr || writer.info == nullptr) {
        error = std::string(path) + ": cannot start the PNG encoder";
        return false;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int v = 0; v < height; ++v)
        rows[static_cast<size_t>(v)] =
            const_cast<png_bytep>(rgb.data() + static_cast<size_t>(v) * static_cast<size_t>(width) * 3);
    if (setjmp(png_jmpbuf(writer.png))) {
        error = std::string(path) + ": writing the PNG failed";
        return false;
    }
    png_init_io(writer.png, writer.file);
    png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(writer.png, writer.info);
    png_write_image(writer.png, rows.data());
    png_write_end(writer.png, writer.info);
    if (std::fflush(writer.file) != 0 || std::ferror(writer.file) != 0) {
        error = std::string(path) + ": writing the snapshot failed: " + std::strerror(errno);
        return false;
    }
    return true;
}

GDevice gMainDevice{};
GDPtr gMainDevicePtr = &gMainDevice;
Region gGrayRegion{};
RgnPtr gGrayRegionPtr = &gGrayRegion;

} // namespace

extern "C" {

OSErr TBSetScreenSize(int16_t width, int16_t height)
{
    if (width < 64 || height < 64 || width > 4096 || height > 4096)
        return paramErr;
    tb::Screen& screen = tb::TheScreen();
    screen.width = width;
    screen.height = height;
    screen.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), tb::kDesktop);
    screen.dirty = true;
    screen.outlineShown = false; // the pixels it inverted are gone
    return noErr;
}

int16_t TBScreenWidth(void)
{
    return static_cast<int16_t>(tb::TheScreen().width);
}

int16_t TBScreenHeight(void)
{
    return static_cast<int16_t>(tb::TheScreen().height);
}

void TBUpdateScreen(void)
{
    if (tb::TheScreen().dirty)
        tb::RedrawAll();
}

uint32_t TBScreenPixel(int16_t h, int16_t v)
{
    TBUpdateScreen();
    const tb::Screen& screen = tb::TheScreen();
    if (h < 0 || v < 0 || h >= screen.width || v >= screen.height)
        return 0xFFFFFFFFu;
    return screen.pixels[static_cast<size_t>(v) * static_cast<size_t>(screen.width) + static_cast<size_t>(h)];
}

OSErr TBSnapshotPNG(const char* path, char* message, size_t messageSize)
{
    if (path == nullptr || *path == '\0') {
        PutMessage(message, messageSize, "snapshot: no file name given");
        return paramErr;
    }
    TBUpdateScreen();
    const tb::Screen& screen = tb::TheScreen();
    std::vector<uint8_t> rgb(screen.pixels.size() * 3);
    for (size_t i = 0; i < screen.pixels.size(); ++i) {
        rgb[i * 3] = static_cast<uint8_t>(screen.pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<uint8_t>(screen.pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<uint8_t>(screen.pixels[i]);
    }
    std::string error;
    if (!WritePng(path, rgb, screen.width, screen.height, error)) {
        std::remove(path);
        PutMessage(message, messageSize, error);
        return ioErr;
    }
    PutMessage(message, messageSize, "");
    return noErr;
}

GDHandle GetMainDevice(void)
{
    const tb::Screen& screen = tb::TheScreen();
    gMainDevice.gdRect = Rect{0, 0, static_cast<int16_t>(screen.height), static_cast<int16_t>(screen.width)};
    return &gMainDevicePtr;
}

RgnHandle GetGrayRgn(void)
{
    const tb::Screen& screen = tb::TheScreen();
    gGrayRegion.rgnSize = static_cast<int16_t>(sizeof(Region));
    gGrayRegion.rgnBBox =
        Rect{tbMenuBarHeight, 0, static_cast<int16_t>(screen.height), static_cast<int16_t>(screen.width)};
    return &gGrayRegionPtr;
}

} // extern "C"
