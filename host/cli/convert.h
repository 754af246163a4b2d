// What convert and batch share: the arguments of a conversion
// (convert_args.cpp), one conversion (convert.cpp) and its outputs
// (staging.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "host/formats.h"
#include "host/input_file.h"
#include "host/output_file.h"
#include "host/png_encoding.h"

namespace cli {

struct ConvertArgs {
    std::string in;  // the input as messages name it ("standard input" for -)
    std::string out; // the output as messages name it
    // IN and OUT spelled the same way: the user asks to rewrite that file
    // in place (any other way to the same file is refused).
    bool rewriteInPlace = false;
    host::ImageFormat inFormat = host::ImageFormat::Unknown;
    host::ImageFormat outFormat = host::ImageFormat::Unknown;
    host::ImageFormat to = host::ImageFormat::Unknown;   // --to
    host::ImageFormat from = host::ImageFormat::Unknown; // --from
    std::vector<std::string> inputs; // batch: the files, each converted to --to's format
    std::string outDir;              // batch: -o DIR
    int jobs = 0;                    // batch: -j N; 0 = the number of processors
    int pngLevel = host::kDefaultPngLevel; // --png-level
    bool pngKeepType = false;              // --png-keep-type: no gray or palette PNG of an RGB image
    // One file of a batch: an output that exists under --no-clobber is
    // skipped (kSkipped), not a failure.
    bool inBatch = false;
    host::ReplacePolicy replace{false, true}; // a read-only output is kept unless --force
    bool force = false;
    std::string extractBlock;  // --extract-resource-block FILE
    std::string resourceBlock; // --resource-block FILE
    int depth = 0;             // --depth; 0 = the dialog's proposal
    bool dryRun = false;
    bool quiet = false;
    bool interactive = false; // the options dialog in a window, answered by the user
    bool bands = false;       // --bands (band_stream.h)
};

// How one file of a batch ends when its output exists and --no-clobber
// keeps it: a child's exit status the batch counts as skipped, never the
// program's own.
constexpr int kSkipped = 3;

// How the PNG outputs of this run are written: at args' level, in the
// smallest colour type that loses nothing, on threads threads (0: every
// processor).
void UsePngEncoding(const ConvertArgs& args, int threads);

// The arguments of convert IN OUT, and of batch --to FMT IN...; 0 when they
// are usable, else the usage error's status (printed).
int ParseConvert(const std::vector<std::string>& args, ConvertArgs& parsed);
int ParseBatch(const std::vector<std::string>& args, ConvertArgs& parsed);
// The formats of one conversion, from --to, --from and the names; 0 when
// they are usable, else the usage error's status (named for command).
int ResolveFormats(const char* command, ConvertArgs& parsed);

// One conversion: the input opened once (standard input, or one that
// cannot be positioned, copied first), then the outputs, then the work.
int ConvertOne(Context& context, ConvertArgs args);

// The files of one conversion: the input, opened once, and the outputs
// (none for a dry run), made after the input was open.
struct Files {
    host::InputFile input;
    std::unique_ptr<host::OutputFile> out;
    std::unique_ptr<host::OutputFile> block; // --extract-resource-block
};

// The outputs of one conversion, made once the input is open: a file by
// its path, standard output streamed into (stream) or through a copy;
// neither may be the input unless the one file was named twice, the same
// way. 0, or the failure's status (kSkipped for an output kept in a batch).
int CreateOutputs(const ConvertArgs& args, bool stream, Files& files);
// For a dry run, what CreateOutputs would refuse, checked without making
// anything (and a warning for a folder that is not there); 0, or the
// failure's status (kSkipped, after the dry run's line, for an output a
// batch would skip).
int CheckOutputs(const ConvertArgs& args, const Files& files);
// The dry run's line on stdout: "OUT: WHAT (dry run: nothing written)".
void PrintDryRun(const ConvertArgs& args, const std::string& what);
// The block for --extract-resource-block written, then every output put in
// place together, or none.
int CommitOutputs(const ConvertArgs& args, const std::vector<uint8_t>& block, Files& files);
// A failure while the output was written, named for what is at fault: for
// standard output written through a copy, the temporary folder the copy is
// in ($TMPDIR), which is what filled up.
int WriteFailed(const ConvertArgs& args, const Files& files, const std::string& what);
// An input that could not be opened, named for what is at fault: for one
// that is copied first, the temporary folder when the copy could not be
// written there.
int InputFailed(const ConvertArgs& args, const Files& files, const std::string& what);

} // namespace cli
