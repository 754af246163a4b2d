// The GIMP 2.10 dialect of the batch commands: Script-Fu, each command one
// -b argument, the image in the variable img. GIMP prints "batch command
// executed successfully" or "batch command experienced an execution error:"
// and the error's line for each, and runs every command whatever the one
// before it did; gimp-message text comes out as "script-fu-Warning: TEXT".

#include <sstream>

#include "gimp_support.h"

namespace gimptest {

// Turns chained Script calls into Scheme text and turns GIMP's output back into results. The
// Script methods append to steps_ and return the script itself, so calls run in the order they are
// chained. commandLine wraps the steps of one Script in a single let* that holds img, and passes
// it as one -b argument. ParseBatchOutput then sorts the printed lines into statuses, notes and
// messages. An open or newImage has to come before any step that uses img.
const char* const kLoadProcedure = "file-targa-load";
const char* const kExportProcedure = "file-targa-save";
const char* const kPluginProgram = "targa-gimp";
const char* const kGimpVersion = "2";
const char* const kProfileVariable = "GIMP2_DIRECTORY";

// To Script-Fu a procedure that is not registered is just an undefined symbol, so calling it gives
// this error.
std::string MissingProcedureWords(const std::string& procedure)
{
    return "unbound variable: " + procedure;
}

std::string FailureWords(const std::string& procedure)
{
    return procedure + " failed: ";
}

namespace {

// A Scheme string literal.
std::string Quote(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        // Without the backslash a quote in a path would end the literal early: a"b becomes "a\"b".
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// A file name argument pair: 2.10's file procedures take the name twice.
std::string Names(const std::string& path)
{
    return Quote(path) + " " + Quote(path);
}

// This is text that GIMP evaluates when the step runs, so it finds the drawable left by an earlier
// flatten or conversion.
const char* const kDrawable = "(car (gimp-image-get-active-drawable img))";

const char* RunModeName(RunMode mode)
{
    // There is no default, so a compiler can warn of a mode added later; NonInteractive falls out
    // to the last return.
    switch (mode) {
    case RunMode::Interactive:
        return "RUN-INTERACTIVE";
    case RunMode::LastValues:
        return "RUN-WITH-LAST-VALS";
    case RunMode::NonInteractive:
        break;
    }
    return "RUN-NONINTERACTIVE";
}

// A message, as gimp-message prints it.
std::string Say(const std::string& schemeText)
{
    // schemeText is an expression and goes in unquoted; plain text would have to pass through
    // Quote first.
    return "(gimp-message " + schemeText + ")";
}

} // namespace

Script& Script::open(Opener opener, const std::string& path)
{
    std::string call;
    switch (opener) {
    case Opener::Ours:
        call = std::string(kLoadProcedure) + " RUN-NONINTERACTIVE " + Names(path);
        break;
    case Opener::ByExtension:
        call = "gimp-file-load RUN-NONINTERACTIVE " + Names(path);
        break;
    case Opener::GimpsOwnTga:
        call = "file-tga-load RUN-NONINTERACTIVE " + Names(path);
        break;
    case Opener::Png:
        call = "file-png-load RUN-NONINTERACTIVE " + Names(path);
        break;
    case Opener::Xcf:
        // The XCF loader takes a number here where the others take a run mode.
        call = "gimp-xcf-load 0 " + Names(path);
        break;
    }
    // Procedures return lists, hence the car. A second open in one script rebinds img and leaves
    // the earlier image loaded.
    steps_.push_back("(set! img (car (" + call + ")))");
    return *this;
}

Script& Script::newImage(int cols, int rows, Base base)
{
    const std::string size = std::to_string(cols) + " " + std::to_string(rows);
    const bool gray = base == Base::Gray;
    steps_.push_back("(set! img (car (gimp-image-new " + size + (gray ? " GRAY" : " RGB") + ")))");
    // A new image has no layer, and the exports need a drawable. The layer's type must match the
    // image's base: GRAY goes with GRAY-IMAGE.
    steps_.push_back("(gimp-image-insert-layer img (car (gimp-layer-new img " + size +
                     (gray ? " GRAY-IMAGE" : " RGB-IMAGE") + " \"layer\" 100 LAYER-MODE-NORMAL)) 0 0)");
    return *this;
}

Script& Script::convert(Conversion conversion)
{
    switch (conversion) {
    case Conversion::Flatten:
        steps_.push_back("(gimp-image-flatten img)");
        break;
    case Conversion::Grayscale:
        steps_.push_back("(gimp-image-convert-grayscale img)");
        break;
    case Conversion::Indexed:
        // At most 200 colours are generated, and with no dithering equal pixels get equal entries.
        steps_.push_back("(gimp-image-convert-indexed img CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 200 FALSE "
                         "FALSE \"\")");
        break;
    case Conversion::Rgb:
        steps_.push_back("(gimp-image-convert-rgb img)");
        break;
    }
    return *this;
}

Script& Script::exportTarga(const std::string& path, int depth, RunMode mode)
{
    steps_.push_back("(" + std::string(kExportProcedure) + " " + RunModeName(mode) + " img " + kDrawable + " " +
                     Names(path) + " " + std::to_string(depth) + ")");
    return *this;
}

// The origin number runs opposite to topDown: runLength true with topDown false ends the call in "
// 1 1".
Script& Script::exportGimpsTga(const std::string& path, bool runLength, bool topDown)
{
    // 2.10's origin: 0 top-left, 1 bottom-left.
    steps_.push_back("(file-tga-save RUN-NONINTERACTIVE img " + std::string(kDrawable) + " " + Names(path) +
                     (runLength ? " 1" : " 0") + (topDown ? " 0" : " 1") + ")");
    return *this;
}

Script& Script::saveByExtension(const std::string& path)
{
    // This call has no place for a depth, so the exporter chosen by the extension settles it.
    steps_.push_back("(gimp-file-save RUN-NONINTERACTIVE img " + std::string(kDrawable) + " " + Names(path) + ")");
    return *this;
}

Script& Script::exportPng(const std::string& path)
{
    // interlace 0, compression 9, no bKGD, gAMA, oFFs, pHYs, tIME or
    // comment; the colour of transparent pixels kept.
    steps_.push_back("(file-png-save2 RUN-NONINTERACTIVE img " + std::string(kDrawable) + " " + Names(path) +
                     " 0 9 0 0 0 0 0 0 1)");
    return *this;
}

Script& Script::saveXcf(const std::string& path)
{
    steps_.push_back("(gimp-xcf-save 0 img " + std::string(kDrawable) + " " + Names(path) + ")");
    return *this;
}

Script& Script::sayResolution()
{
    steps_.push_back("(let ((res (gimp-image-get-resolution img))) " +
                     Say("(string-append \"resolution \" (number->string (car res)) \" \" (number->string (cadr "
                         "res)))") +
                     ")");
    return *this;
}

Script& Script::sayParasite(const std::string& name)
{
    // The call returns a list holding the parasite, itself a list that starts with its name; caar
    // takes that name, not the data.
    steps_.push_back(Say("(string-append \"parasite \" (caar (gimp-image-get-parasite img " + Quote(name) + ")))"));
    return *this;
}

Script& Script::sayImageCount()
{
    // The list's first element is the number of images; their IDs follow.
    steps_.push_back(Say("(string-append \"images \" (number->string (car (gimp-image-list))))"));
    return *this;
}

Script& Script::sayColourCount()
{
    // gimp-image-get-colormap gives the map's size in bytes.
    steps_.push_back(Say("(string-append \"colours \" (number->string (/ (car (gimp-image-get-colormap img)) 3)))"));
    return *this;
}

Script& Script::about(RunMode mode)
{
    steps_.push_back("(plug-in-targa-about " + std::string(RunModeName(mode)) + ")");
    return *this;
}

Script& Script::show()
{
    // Cleaning clears the unsaved state, so that (gimp-quit 0) has no reason to ask about this
    // image.
    steps_.push_back("(gimp-display-new img) (gimp-image-clean-all img)");
    return *this;
}

Script& Script::close()
{
    steps_.push_back("(gimp-image-delete img)");
    return *this;
}

std::vector<std::string> GimpSetup::commandLine(const std::vector<Script>& commands, bool withDisplay,
                                                bool quit) const
{
    std::vector<std::string> argv{"gimp", withDisplay ? "--no-splash" : "-i"};
    for (const Script& script : commands) {
        // An error skips the rest of its own let*, a final close included, while the next -b still
        // runs with a fresh img. One script stays one command because the tests match run.commands
        // to scripts by index.
        std::string command = "(let* ((img -1))";
        for (const std::string& step : script.steps())
            command += " " + step;
        argv.insert(argv.end(), {"-b", command + ")"});
    }
    // Without it GIMP waits for more commands for ever.
    if (quit)
        argv.insert(argv.end(), {"-b", "(gimp-quit 0)"});
    return argv;
}

// Results are appended in output order and run is not cleared first. Lines that match no prefix
// remain only in run.output.
void ParseBatchOutput(BatchRun& run)
{
    std::istringstream lines(run.output);
    std::string line;
    const std::string warning = "script-fu-Warning: ";
    while (std::getline(lines, line)) {
        if (line == "batch command executed successfully") {
            run.commands.push_back({true, {}});
        } else if (line.rfind("batch command experienced an execution error", 0) == 0) {
            CommandStatus status;
            // The error text is the line after the heading; taking it here keeps it from being
            // sorted as a line of its own. If the output ends first, error stays empty.
            std::getline(lines, status.error);
            run.commands.push_back(status);
        } else if (line.rfind(std::string(kPluginProgram) + ": ", 0) == 0) {
            // The 2 skips the colon and space: "targa-gimp: x" leaves "x".
            run.notes.push_back(line.substr(std::string(kPluginProgram).size() + 2));
        } else if (line.rfind(kPluginMessagePrefix, 0) == 0) {
            run.pluginMessages.push_back(line.substr(std::string(kPluginMessagePrefix).size()));
        } else if (line.rfind(warning, 0) == 0) {
            run.messages.push_back(line.substr(warning.size()));
        }
    }
}

} // namespace gimptest
