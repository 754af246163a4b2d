// The selector sequences a host runs: one plug-in instance with its
// parameter block, its services and its globals, and the open path that
// fills a Document from a file through the Read phase.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/document.h"
#include "host/plugin.h"
#include "host/services.h"
#include "host_interface.h"

namespace host {

// How a sequence ended. code is the result of the step that stopped it (0 =
// the whole sequence succeeded); detail is set when the host itself found
// the plug-in's answer unusable (code is then the host's own).
struct Outcome {
    int16_t code = 0;
    short selector = -1; // the step that gave code; -1 = none (before any call)
    std::string detail;

    bool ok() const { return code == 0; }
    // In words: "malformed file (result -30501 at Read Start)".
    std::string describe() const;
};

// One instance of a plug-in: the parameter block, the services it lends and
// the slot that keeps the plug-in's globals between calls.
class PluginSession {
public:
    explicit PluginSession(const PluginModule& plugin);
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;
    // Disposes of the plug-in's globals.
    ~PluginSession();

    HostParamBlock& params() { return params_; }
    HostServices& services() { return services_; }
    // Calls the plug-in once with this session's block and globals.
    int16_t call(short selector);

private:
    const PluginModule& plugin_;
    HostServices services_;
    HostParamBlock params_{};
    long globals_ = 0;
};

// Where a streamed open sends its pixels instead of holding the image: each
// band as it arrives, in a document holding only that band's rows (its row
// 0 is image row top) with the image's mode, channels and palette. A false
// answer ends the open; error says why.
using BandSink = std::function<bool(const Document& band, int32_t top, std::string& error)>;

// The host's side of the parameter block on opening.
struct OpenOptions {
    int16_t modeMask = 0b1110; // grayscale, indexed and RGB
    uint32_t hostSignature = kSignature;
    // Called once after a successful Read Start, with the block as the
    // plug-in left it (the layout record is in persistentInfo).
    std::function<void(const HostParamBlock&)> afterReadStart;
    // When set, the open streams: the document gets the palette, the block
    // and persistentInfo, and holds one band at a time (see BandSink).
    BandSink bandSink;
    // False: Read Start then Read Finish, no Read Continue; the document gets
    // the shape (no rows), the palette, the block and persistentInfo, and no
    // pixel is decoded. For describing a file.
    bool readPixels = true;
};

// The Read phase on the file open as fileRef: Read Prepare, Start, Continue
// until pixelData is 0, Finish (always, once Start ran). The document gets the
// image, the palette, the image-resource block and persistentInfo; after a
// failure it holds no image and no block. Abort and progress go through
// session.services()'s hooks.
Outcome OpenDocument(PluginSession& session, int16_t fileRef, Document& document,
                     const OpenOptions& options = {});

// Opens the file at path through the File Manager, then as above.
Outcome OpenDocumentFile(PluginSession& session, const std::string& path, Document& document,
                         const OpenOptions& options = {});
// Opens the file the host has open as fd (positionable; it stays open)
// through the File Manager, from its start, then as above.
Outcome OpenDocumentDescriptor(PluginSession& session, int fd, Document& document, const OpenOptions& options = {});

// Where a streamed save takes its pixels from instead of the document: the
// image's shape, and fill, which puts image rows top to top + band.rows() - 1
// into band (already given the shape and that many rows). A false answer
// ends the save; error says why.
struct BandSource {
    int16_t mode = 0;
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t channels = 0;
    std::function<bool(Document& band, int32_t top, std::string& error)> fill;
};

// The host's side of the parameter block on saving.
struct SaveOptions {
    uint32_t hostSignature = kSignature;
    // Called just before Options Start: the moment to script the dialog.
    std::function<void()> beforeOptionsStart;
    // When set, the save streams: the image's shape and pixels come from the
    // source, the palette, block and persistentInfo from the document, which
    // needs no pixels.
    const BandSource* source = nullptr;
};

// The Options phase alone, as a save runs it before planning the file:
// Options Prepare, Start, Continue, Finish (Finish whenever Start ran) on the
// document's shape (or the source's). The document keeps the layout record
// the plug-in made, with the depth chosen in it.
Outcome RunOptions(PluginSession& session, Document& document, const SaveOptions& options = {});

// Options Prepare, Start, Continue, Finish, then Estimate Prepare, Start,
// Continue, Finish (each Finish whenever its Start ran): plans the save of
// the document and gives the exact size of the file in estimate. The
// document keeps the layout record the plug-in made.
Outcome PlanSave(PluginSession& session, Document& document, int32_t& estimate, const SaveOptions& options = {});

// PlanSave, then Write Prepare, Start, Continue until pixelData is 0 (each
// band filled from the document before its Continue), Finish (always, once
// Start ran) into the file open for writing as fileRef; then checks that the
// file has exactly the estimated size.
Outcome SaveDocument(PluginSession& session, int16_t fileRef, Document& document, int32_t& size,
                     const SaveOptions& options = {});

// Creates (or truncates) the file at path, then as above; the file is closed
// again, and is left as written even on failure (the caller removes it).
Outcome SaveDocumentFile(PluginSession& session, const std::string& path, Document& document, int32_t& size,
                         const SaveOptions& options = {});
// Saves into the empty file the host has open for reading and writing as fd
// (an output file's descriptor, which stays open), as above.
Outcome SaveDocumentDescriptor(PluginSession& session, int fd, Document& document, int32_t& size,
                               const SaveOptions& options = {});

} // namespace host
