// The GIMP plug-ins' adapter core: what the GIMP 2.10 plug-in (gimp2/) and
// the GIMP 3 plug-in (gimp3/) share. GIMP starts a plug-in's program for
// each call of its procedures; the program loads targa.so through the host
// library, as targa-host does, and moves pixels between the plug-in's bands
// and GIMP's layers. The core knows neither TGA nor which GIMP it runs in:
// it holds the mapping between GIMP's images and the host's document, the
// band-by-band GEGL moves, the resource block as a parasite, the export's
// temporary output file and every message; each binding gives it GIMP's
// calls through the interfaces below and registers the procedures.
#pragma once

#include <gegl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/document.h"
#include "host/plugin.h"
#include "host/session.h"

namespace gimpfront {

// The procedures both plug-ins give GIMP (GIMP 3 calls an export an export,
// 2.10 a save).
inline constexpr const char* kLoadProcedure = "file-targa-load";
inline constexpr const char* kSave2Procedure = "file-targa-save";
inline constexpr const char* kExport3Procedure = "file-targa-export";
inline constexpr const char* kAboutProcedure = "plug-in-targa-about";
// The persistent image parasite that carries a file's image-resource block:
// attached on opening, written back on export, kept by XCF.
inline constexpr const char* kResourceBlockParasite = "targa-image-resource-block";
// The depth an image was last exported at, remembered with the image while
// it is open (a parasite XCF does not keep), for the next export of that
// image alone.
inline constexpr const char* kDepthParasite = "targa-export-depth";
// The kind of TGA file an image was opened from (its header's type, depth,
// origin and image ID length, and the GIMP image kind it opened as),
// remembered with the image while it is open (a parasite XCF does not
// keep), so that Overwrite writes that kind again.
inline constexpr const char* kFileKindParasite = "targa-file-kind";
// GIMP's own TGA loader, to which a load falls back for files the plug-in
// cannot read.
inline constexpr const char* kGimpsTgaLoader = "file-tga-load";
// Handlers of the same files are ranked by priority, the lowest first; GIMP's
// own TGA loader and exporter have the default, 0.
inline constexpr int kHandlerPriority = -10;
// TGA files have no signature at their start; TGA 2.0 files end with one,
// "TRUEVISION-XFILE." and a NUL. GIMP ranks matching signatures by their
// length before the handlers' priority, so the whole signature counts: GIMP's
// own loader names the same 19 bytes.
inline constexpr const char* kFooterMagic = "-18&,string,TRUEVISION-XFILE.,-1,byte,0";
inline constexpr const char* kMimeType = "image/x-tga";
// The names GIMP's own TGA loader and exporter claim, which files with no
// footer are known by.
inline constexpr const char* kExtensions = "tga,icb,vda,vst";
inline constexpr const char* kFormatName = "TGA image (Targa plug-in)";
// The texts both register, so that the two plug-ins describe themselves alike.
inline constexpr const char* kAuthor = "The Targa plug-in project";
inline constexpr const char* kDate = "2024";
inline constexpr const char* kLoadBlurb = "Opens a TGA file through the Targa plug-in";
inline constexpr const char* kLoadHelp =
    "Opens a Truevision TGA file through the Targa plug-in (targa.so): grayscale files as grayscale images, "
    "colour-mapped files as indexed images with the file's palette, 16- and 24-bit files as RGB, 32-bit files as RGB "
    "with alpha. The file's image-resource block becomes the persistent parasite \"targa-image-resource-block\".";
inline constexpr const char* kExportBlurb = "Exports a TGA file through the Targa plug-in";
inline constexpr const char* kExportHelp =
    "Exports the image as an uncompressed Truevision TGA file through the Targa plug-in (targa.so): grayscale as "
    "grayscale, indexed as colour-mapped with a 256-colour palette, RGB with 16, 24 or 32 bits per pixel as chosen "
    "in the plug-in's options dialog. Images with alpha (RGBA, gray with alpha, indexed with alpha) are saved as RGB "
    "with alpha, 32 bits proposed. The parasite \"targa-image-resource-block\" is written back as the file's "
    "image-resource block.";
inline constexpr const char* kDepthBlurb =
    "Bits per pixel of an RGB file: 16, 24 or 32; 0 for the options dialog's proposal (24, or 32 with alpha). "
    "Grayscale and indexed images are always saved with 8 and take 0";
inline constexpr const char* kExportImageTypes = "RGB*, GRAY*, INDEXED*";
inline constexpr const char* kAboutBlurb = "Shows the Targa plug-in's About box";
inline constexpr const char* kAboutHelp = "Shows the About box of the Targa plug-in (targa.so) in a window of its own.";
inline constexpr const char* kAboutMenuLabel = "About the _TGA Plug-in\u2026";
inline constexpr const char* kAboutMenuPath = "<Image>/Help";

// How a procedure ended, as GIMP's PDB statuses say it.
enum class Status { Success, ExecutionError, CallingError, Cancel };

// What a procedure gives back: its status and the message of an error (the
// host's one line).
struct Answer {
    Status status = Status::Success;
    std::string message;
    bool ok() const { return status == Status::Success; }
};

Answer Failure(std::string message, Status status = Status::ExecutionError);

// How a procedure was called: by a person (with dialogs), by a script (with
// arguments), or again with the values of the last call.
enum class RunMode { Interactive, NonInteractive, LastValues };

// ---- What the core asks of GIMP ----------------------------------------------

// The calls that do not depend on an image.
class Gimp {
public:
    virtual ~Gimp() = default;
    // This program's name, which is also its folder's in the GIMP profile.
    virtual const char* programName() const = 0;
    // The display GIMP runs on; empty when it gives its plug-ins none (gimp -i).
    virtual std::string displayName() const = 0;
    // The X window the plug-in's dialogs belong to: the one that shows this
    // call's progress (the Export dialog, or the image's window for File >
    // Export to); 0 when there is none (a batch command).
    virtual unsigned long dialogParent() const = 0;
    // The class GIMP gives its windows (WM_CLASS), which its plug-ins'
    // dialogs share.
    virtual std::string windowClass() const = 0;
    // GIMP's progress bar: started with its message, then set to a fraction.
    virtual void progressStart(const std::string& message) = 0;
    virtual void progressSet(double fraction) = 0;
    // A message for the person, in GIMP's message area or console.
    virtual void message(const std::string& text) = 0;
    // Whether GIMP's own TGA exporter, run by a plug-in, writes top-down
    // rows when asked (GIMP 2.10's takes its origin argument but writes
    // bottom-up rows whatever it says).
    virtual bool gimpsExporterWritesTopDown() const = 0;
};

// The image's kind, as GIMP's drawable types name them.
enum class ImageKind { Gray, GrayAlpha, Indexed, IndexedAlpha, Rgb, RgbAlpha };

// What a load asks GIMP to make: an image with one layer of this kind.
struct ImageSpec {
    ImageKind kind = ImageKind::Rgb;
    int32_t cols = 0;
    int32_t rows = 0;
    double resolutionH = 72; // pixels per inch
    double resolutionV = 72;
    // For indexed images: the colour map, red, green, blue for each entry.
    std::vector<uint8_t> colormap;
};

// Why a load has no image to fill.
std::string NoImageMessage(const ImageSpec& spec);
inline constexpr const char* kNoLayerMessage = "GIMP could not make the image's layer";

// The layer GIMP made, whose pixels the core writes: its buffer (owned by
// the binding until the image is kept or dropped) and the format its samples
// are written in.
struct LayerPixels {
    GeglBuffer* buffer = nullptr;
    const Babl* format = nullptr;
};

// The image a load makes, in the binding's hands.
class ImageMaker {
public:
    virtual ~ImageMaker() = default;
    // Makes the image (named after path) and its layer; false with the reason.
    virtual bool make(const ImageSpec& spec, const std::string& path, LayerPixels& layer, std::string& error) = 0;
    // Attaches a persistent parasite to the image made.
    virtual void attachParasite(const char* name, const std::vector<uint8_t>& bytes) = 0;
    // Replaces the indexed image's colour map (red, green, blue for each entry).
    virtual void setColormap(const std::vector<uint8_t>& colormap) = 0;
    // The image is complete: its buffer is flushed, it is marked clean and
    // the caller of the procedure gets it. An image made but not kept is
    // deleted when the maker goes.
    virtual void keep() = 0;
    // Deletes the image made, if any.
    virtual void discard() = 0;
    // Opens path with GIMP's own TGA loader through GIMP's procedure
    // database; its image is then the one the caller gets. False with
    // GIMP's message when it refuses the file too.
    virtual bool openWithGimpsLoader(const std::string& path, std::string& error) = 0;
    // The kind of the image the caller gets (made, or GIMP's loader's).
    virtual ImageKind resultKind() = 0;
    // Attaches a parasite XCF files do not keep to the image the caller
    // gets (made, or GIMP's loader's).
    virtual void attachTemporaryParasite(const char* name, const std::vector<uint8_t>& bytes) = 0;
};

// What GIMP's own TGA exporter is asked to write.
struct GimpsExport {
    bool runLength = false;
    bool topDown = false;
};

// The image an export saves, in the binding's hands: one layer, of a kind
// the plug-in takes (GIMP's export step has merged the rest).
class ExportSource {
public:
    virtual ~ExportSource() = default;
    virtual ImageKind kind() const = 0;
    virtual int32_t cols() const = 0;
    virtual int32_t rows() const = 0;
    // The layer's buffer, owned by the source, and for indexed layers the
    // layer's own format, whose samples are the indices.
    virtual GeglBuffer* buffer() = 0;
    virtual const Babl* indexedFormat() = 0;
    // The image's colour map, red, green, blue for each entry.
    virtual std::vector<uint8_t> colormap() = 0;
    // A parasite's bytes, when the image the person exports has it.
    virtual std::optional<std::vector<uint8_t>> parasite(const char* name) = 0;
    // Attaches a parasite that XCF files do not keep to the image the person
    // exports (not to a merged copy GIMP's export step made).
    virtual void attachTemporaryParasite(const char* name, const std::vector<uint8_t>& bytes) = 0;
    // Exports the layer with GIMP's own TGA exporter, non-interactively, to
    // path (a temporary file of the core's); false with GIMP's message.
    virtual bool exportWithGimpsExporter(const std::string& path, const GimpsExport& settings,
                                         std::string& error) = 0;
};

// ---- The procedures ---------------------------------------------------------

// file-targa-load: the file at path as a new image, made through maker.
// Every file the plug-in refuses (a type or depth it does not read, a
// malformed file, one past its limits, one that ends early) goes to GIMP's
// own TGA loader, and a note on the status bar and the terminal says so;
// only when both refuse does the load fail, with the plug-in's words. A
// cancel, a lack of memory and a file the system cannot read fail at once.
Answer LoadImage(Gimp& gimp, ImageMaker& maker, const std::string& path, RunMode runMode);

// A depth argument the plug-in cannot take, as a calling error: 0, 16, 24
// and 32 are the ones it takes. Checked before GIMP's export step.
std::optional<Answer> CheckDepthArgument(int depth);

// What an export ended with, beside the answer: the depth the options
// dialog chose (0 when no dialog ran), which the image remembers.
struct ExportResult {
    Answer answer;
    int chosenDepth = 0;
};

// file-targa-save / file-targa-export: the source to path. depth is the
// argument of a non-interactive call (16, 24, 32, or 0 for the options
// dialog's proposal). An interactive call shows the dialog; a last-values
// call takes the depth this image was last exported at (the proposal for
// an image not exported yet), and shows the dialog instead when that depth
// would drop the image's alpha. The depth chosen is remembered with the
// image.
ExportResult ExportImage(Gimp& gimp, ExportSource& source, RunMode runMode, const std::string& path, int depth);

// plug-in-targa-about: the plug-in's About box in a window.
Answer ShowAbout(Gimp& gimp);

// ---- What the three share ----------------------------------------------------

// Loads targa.so from beside this program; false with the host's message.
bool LoadTargaPlugin(host::PluginModule& module, std::string& error);

// Shows the stand-in's screen in an X11 window on GIMP's display, so the
// plug-in's dialogs appear there; false with a message when no display can
// be opened.
bool OpenDialogWindow(const Gimp& gimp, const std::string& title, std::string& error);
// Closes it; true when the person closed the window (or the display went)
// before the dialog was answered.
bool CloseDialogWindow();

// GIMP's progress bar, driven by the plug-in's updateProgress: started at
// the first report, so that GIMP's progress window never comes up over the
// options dialog's window, and redrawn only when the shown fraction changes
// by a percent, since each update is a message to GIMP.
class Progress {
public:
    Progress(Gimp& gimp, std::string message) : gimp_(gimp), message_(std::move(message)) {}
    void update(int32_t done, int32_t total);
    void finish();

private:
    Gimp& gimp_;
    std::string message_;
    bool started_ = false;
    int lastPercent_ = -1;
};

// The file's name as GIMP shows it (UTF-8).
std::string DisplayName(const std::string& path);

// A failure's words for the caller: GIMP names the file in what it shows a
// person ("Opening '...' failed:"), but a script's call, and any call
// without a display (gimp -i), gets the words alone, so for those they
// start with the file's name.
std::string NamedForScripts(const Gimp& gimp, RunMode runMode, const std::string& path, const std::string& words);

// Passing words that need no answer: GIMP's status bar (the progress text)
// and the terminal (standard error, after the program's name). No dialog
// box.
void Note(Gimp& gimp, const std::string& text);

// Why the plug-in did not open path, in the words the command line uses:
// what was wrong first, the codes last, without the path (NamedForScripts
// adds it where GIMP does not).
std::string OpenFailureWords(const std::string& path, const host::Outcome& outcome);

// Rows top .. top + rows - 1 of a buffer into the rows of a band: one GEGL
// call when the band's rows lie at one stride from each other, which they do
// in a host document, else one per row.
void ReadBand(GeglBuffer* buffer, const Babl* format, host::Document& band, int32_t top);
// Every byte of the band's rows made 255 - the byte: GIMP's indices as the
// host exchanges them, and back.
void ComplementBand(host::Document& band);

// Writes the bands of an image into a layer's buffer in runs of whole tile
// rows: the plug-in's bands are a few rows each, and every GEGL write that
// covers part of a tile costs GIMP a round trip for that tile, so rows are
// gathered, in whichever order the bands come, until a row of tiles is
// complete, and written with one call. With complement, each byte is
// written as 255 - the byte: the host's values of an indexed image's pixels
// made GIMP's (the file's) indices.
class TileRowWriter {
public:
    TileRowWriter(const LayerPixels& layer, int32_t cols, int32_t rows, bool complement = false);
    void write(const host::Document& band, int32_t top);

private:
    struct TileRow {
        std::vector<uint8_t> pixels;
        int32_t rowsFilled = 0;
    };
    LayerPixels layer_;
    int32_t cols_;
    int32_t rows_;
    bool complement_;
    int32_t tileHeight_ = 64;
    std::size_t rowBytes_;
    std::vector<TileRow> pending_; // by tile row; empty until its first row comes, and again once written
};

} // namespace gimpfront
