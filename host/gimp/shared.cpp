// What the load, export and About procedures share: the plug-in module, the
// dialogs' window, GIMP's progress bar and the moves between bands and GEGL
// buffers.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "adapter.h"
#include "toolbox_window.h"

namespace gimpfront {

// Small helpers around GIMP and the host library. OpenDialogWindow and CloseDialogWindow form a
// pair around whatever dialogs run between them. Pixels move in two directions: ReadBand fills a
// host band from a GEGL buffer, while TileRowWriter gathers bands into whole rows of tiles before
// handing them to a layer's buffer. ComplementBand inverts a band in place, as the writer can do
// on its own copy. Failures are reported through a bool and an error string, or wrapped in an
// Answer by Failure.
Answer Failure(std::string message, Status status)
{
    Answer answer;
    answer.status = status;
    answer.message = std::move(message);
    return answer;
}

bool LoadTargaPlugin(host::PluginModule& module, std::string& error)
{
    return module.load(host::DefaultPluginPath(), error);
}

bool OpenDialogWindow(const Gimp& gimp, const std::string& title, std::string& error)
{
    // GIMP tells its plug-ins the display it runs on; without one (gimp -i)
    // the stand-in falls back to $DISPLAY.
    const std::string display = gimp.displayName();
    // A dialog of the window that shows the call's progress (the Export
    // dialog, or the image's window for File > Export to), classed as GIMP's
    // own plug-ins' dialogs are: the program's name, and GIMP's class.
    const std::string resClass = gimp.windowClass();
    TBWindowOptions options{};
    options.parent = gimp.dialogParent();
    options.resName = gimp.programName();
    // Points into the local string above, which must therefore outlive the call that reads
    // options.
    options.resClass = resClass.c_str();
    char message[512];
    if (TBOpenWindowFrontEndWith(display.c_str(), title.c_str(), &options, message, sizeof message) != noErr) {
        error = message;
        return false;
    }
    return true;
}

bool CloseDialogWindow()
{
    // Read before the front end is closed, so that the caller still learns of it afterwards.
    const bool closed = TBWindowFrontEndClosed() != 0;
    TBCloseWindowFrontEnd();
    return closed;
}

void Progress::update(int32_t done, int32_t total)
{
    // Also keeps the division below from a zero total.
    if (total <= 0)
        return;
    if (!started_)
        gimp_.progressStart(message_);
    started_ = true;
    // Widened to 64 bits because done * 100 overflows 32 bits from 21,474,837 on. The division
    // truncates: 299 of 30000 rows gives 0, 300 gives 1, so GIMP is called only when a whole
    // percent is passed.
    const int percent = static_cast<int>(static_cast<int64_t>(done) * 100 / total);
    if (percent == lastPercent_)
        return;
    lastPercent_ = percent;
    gimp_.progressSet(static_cast<double>(done) / static_cast<double>(total));
}

void Progress::finish()
{
    // Without an earlier update that started the bar, there is nothing to fill.
    if (started_)
        gimp_.progressSet(1.0);
}

std::string DisplayName(const std::string& path)
{
    // GLib returns a new UTF-8 string with undecodable bytes replaced, so the result is for
    // showing, not for opening the file.
    gchar* name = g_filename_display_name(path.c_str());
    std::string utf8 = name;
    g_free(name);
    return utf8;
}

std::string NamedForScripts(const Gimp& gimp, RunMode runMode, const std::string& path, const std::string& words)
{
    // Words stay bare only in a run that is not NonInteractive and has a display; empty words stay
    // empty, so they never become a lone file name.
    if ((runMode != RunMode::NonInteractive && !gimp.displayName().empty()) || words.empty())
        return words;
    std::string named = "'";
    named += DisplayName(path);
    named += "': ";
    named += words;
    return named;
}

void Note(Gimp& gimp, const std::string& text)
{
    gimp.progressStart(text);
    g_printerr("%s: %s\n", gimp.programName(), text.c_str());
}

namespace {

// The distance in bytes from one row of the band to the next, when every
// row lies at it; 0 otherwise.
gint UniformStride(const host::Document& band)
{
    // With fewer than two rows there is no distance to measure.
    if (band.rows() < 2)
        return static_cast<gint>(band.rowBytes());
    const std::ptrdiff_t stride = band.row(1) - band.row(0);
    for (int32_t y = 2; y < band.rows(); ++y)
        if (band.row(y) - band.row(y - 1) != stride)
            return 0;
    // A stride that is negative or too large for gint also gives 0, which sends ReadBand row by
    // row.
    return stride > 0 && stride <= G_MAXINT ? static_cast<gint>(stride) : 0;
}

} // namespace

TileRowWriter::TileRowWriter(const LayerPixels& layer, int32_t cols, int32_t rows, bool complement)
    : layer_(layer), cols_(cols), rows_(rows), complement_(complement)
{
    gint tileHeight = 0;
    g_object_get(layer.buffer, "tile-height", &tileHeight, nullptr);
    if (tileHeight > 0)
        tileHeight_ = tileHeight;
    rowBytes_ = static_cast<std::size_t>(cols) * static_cast<std::size_t>(babl_format_get_bytes_per_pixel(layer.format));
    // Rounded up so that a short last row of tiles gets its slot: 130 rows in tiles of 64 need
    // (130 + 63) / 64 = 3.
    pending_.resize(static_cast<std::size_t>((rows + tileHeight_ - 1) / tileHeight_));
}

// Bands may come in any order, but each row must come exactly once and lie inside the image: rows
// are counted, not marked.
void TileRowWriter::write(const host::Document& band, int32_t top)
{
    for (int32_t y = 0; y < band.rows(); ++y) {
        const int32_t row = top + y;
        const auto index = static_cast<std::size_t>(row / tileHeight_);
        const int32_t first = static_cast<int32_t>(index) * tileHeight_;
        // The last row of tiles may be short: of 130 rows in tiles of 64, row 129 has index 2,
        // first 128 and height 2.
        const int32_t height = std::min(tileHeight_, rows_ - first);
        TileRow& tiles = pending_[index];
        if (tiles.pixels.empty())
            tiles.pixels.resize(rowBytes_ * static_cast<std::size_t>(height));
        uint8_t* into = tiles.pixels.data() + rowBytes_ * static_cast<std::size_t>(row - first);
        std::memcpy(into, band.row(y), rowBytes_);
        // Inverts the copy, leaving the caller's band as it was; every byte is inverted, whatever
        // its channel.
        if (complement_)
            for (std::size_t i = 0; i < rowBytes_; ++i)
                into[i] = static_cast<uint8_t>(255 - into[i]);
        if (++tiles.rowsFilled < height)
            continue;
        const GeglRectangle area{0, first, cols_, height};
        gegl_buffer_set(layer_.buffer, &area, 0, layer_.format, tiles.pixels.data(), static_cast<gint>(rowBytes_));
        // Drops the pixels once stored, so that only partly filled rows of tiles hold memory.
        tiles = TileRow{};
    }
}

// The band's own size decides how many rows are read, and format must have as many bytes per pixel
// as the band has channels.
void ReadBand(GeglBuffer* buffer, const Babl* format, host::Document& band, int32_t top)
{
    const gint stride = UniformStride(band);
    if (stride != 0) {
        const GeglRectangle area{0, top, band.cols(), band.rows()};
        gegl_buffer_get(buffer, &area, 1.0, format, band.row(0), stride, GEGL_ABYSS_NONE);
        return;
    }
    for (int32_t y = 0; y < band.rows(); ++y) {
        const GeglRectangle area{0, top + y, band.cols(), 1};
        gegl_buffer_get(buffer, &area, 1.0, format, band.row(y), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    }
}

// Applying it twice restores the band, since 255 - (255 - v) is v.
void ComplementBand(host::Document& band)
{
    for (int32_t y = 0; y < band.rows(); ++y) {
        uint8_t* row = band.row(y);
        for (std::size_t i = 0; i < band.rowBytes(); ++i)
            row[i] = static_cast<uint8_t>(255 - row[i]);
    }
}

} // namespace gimpfront
