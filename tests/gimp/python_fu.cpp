// The GIMP 3 dialect of the batch commands: Python-Fu, every command in one
// program (one -b argument, so Python starts once), each command in a try
// block of its own: GIMP 3 stops at the first batch command that fails,
// and a failing step here only ends its own command. Each command prints
// "targa-command: ok" or "targa-command: error MESSAGE" on one line, and
// its messages as "targa-message: TEXT".

#include <sstream>

#include "gimp_support.h"

namespace gimptest {

// A const at namespace scope is normally private to its source file; the extern declarations in
// gimp_support.h, included above, make these five visible to the other files.
const char* const kLoadProcedure = "file-targa-load";
const char* const kExportProcedure = "file-targa-export";
// Used in two ways: create looks for a folder and a program of this name in the profile, and
// ParseBatchOutput takes lines that begin with it and a colon as the plug-in's notes.
const char* const kPluginProgram = "targa-gimp3";
const char* const kGimpVersion = "3";
const char* const kProfileVariable = "GIMP3_DIRECTORY";

namespace {

// What every program starts with: run() calls a procedure of GIMP's
// procedure database with named arguments and raises Failed with GIMP's
// message when it fails (a cancelled call is no failure, as in Script-Fu).
const char* const kPrelude = R"(from gi.repository import Gimp, Gio
class Failed(Exception):
    pass
def run(name, **args):
    procedure = Gimp.get_pdb().lookup_procedure(name)
    if procedure is None:
        raise Failed('no procedure named ' + name)
    config = procedure.create_config()
    for key, value in args.items():
        config.set_property(key.replace('_', '-'), value)
    values = procedure.run(config)
    status = values.index(0)
    if status not in (Gimp.PDBStatusType.SUCCESS, Gimp.PDBStatusType.CANCEL):
        message = values.index(1) if values.length() > 1 else status.value_nick
        raise Failed('Procedure execution of ' + name + ' failed: ' + str(message))
    return [values.index(i) for i in range(1, values.length())]
def file(path):
    return Gio.File.new_for_path(path)
def say(text):
    print('targa-message: ' + text, flush=True)
def end(error=None):
    print('targa-command: ' + ('ok' if error is None else 'error ' + ' '.join(str(error).split())), flush=True)
)";

// A Python string literal.
std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        // A quote would end the literal early and a backslash would swallow the next character, so
        // both get a backslash in front. Other characters pass unchanged; a line break in text
        // would therefore break the Python program.
        if (c == '\'' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

const char* RunModeName(RunMode mode)
{
    switch (mode) {
    case RunMode::Interactive:
        return "Gimp.RunMode.INTERACTIVE";
    case RunMode::LastValues:
        return "Gimp.RunMode.WITH_LAST_VALS";
    case RunMode::NonInteractive:
        // Leaves the switch for the return below, so that the function ends in a return whatever
        // value it is given.
        break;
    }
    return "Gimp.RunMode.NONINTERACTIVE";
}

// Written with an underscore because Python keywords cannot hold a hyphen; the prelude's run turns
// run_mode into the property name run-mode.
const char* const kQuiet = "run_mode=Gimp.RunMode.NONINTERACTIVE";

} // namespace

std::string MissingProcedureWords(const std::string& procedure)
{
    // Has to stay word for word what the prelude's run raises when the lookup finds nothing.
    return "no procedure named " + procedure;
}

std::string FailureWords(const std::string& procedure)
{
    // The same text as in the prelude's run up to the message, including the final space, so a
    // test can append the procedure's own words and compare.
    return "Procedure execution of " + procedure + " failed: ";
}

Script& Script::open(Opener opener, const std::string& path)
{
    const char* procedure = "";
    switch (opener) {
    case Opener::Ours:
        procedure = kLoadProcedure;
        break;
    case Opener::ByExtension:
        procedure = "gimp-file-load";
        break;
    case Opener::GimpsOwnTga:
        procedure = "file-tga-load";
        break;
    case Opener::Png:
        procedure = "file-png-load";
        break;
    case Opener::Xcf:
        procedure = "gimp-xcf-load";
        break;
    }
    // The prelude's run drops the status and returns the remaining values, so [0] is the image.
    // The name img is what ties the steps of a command together: later steps work on whatever it
    // holds.
    steps_.push_back("img = run('" + std::string(procedure) + "', " + kQuiet + ", file=file(" + Quote(path) + "))[0]");
    return *this;
}

Script& Script::newImage(int cols, int rows, Base base)
{
    const std::string size = std::to_string(cols) + ", " + std::to_string(rows);
    const bool gray = base == Base::Gray;
    steps_.push_back("img = Gimp.Image.new(" + size + (gray ? ", Gimp.ImageBaseType.GRAY)" : ", Gimp.ImageBaseType.RGB)"));
    // The layer's type has to match the image's base type, so gray picks both. None and 0 put the
    // layer at the top level, in first place.
    steps_.push_back("img.insert_layer(Gimp.Layer.new(img, 'layer', " + size +
                     (gray ? ", Gimp.ImageType.GRAY_IMAGE" : ", Gimp.ImageType.RGB_IMAGE") +
                     ", 100, Gimp.LayerMode.NORMAL), None, 0)");
    return *this;
}

Script& Script::convert(Conversion conversion)
{
    switch (conversion) {
    case Conversion::Flatten:
        steps_.push_back("run('gimp-image-flatten', image=img)");
        break;
    case Conversion::Grayscale:
        steps_.push_back("run('gimp-image-convert-grayscale', image=img)");
        break;
    case Conversion::Indexed:
        // The adjacent literals join into one string and so stay one step on one line, which
        // commandLine needs to indent it correctly.
        steps_.push_back("run('gimp-image-convert-indexed', image=img, dither_type=Gimp.ConvertDitherType.NONE, "
                         "palette_type=Gimp.ConvertPaletteType.GENERATE, num_cols=200, alpha_dither=False, "
                         "remove_unused=False, palette='')");
        break;
    case Conversion::Rgb:
        steps_.push_back("run('gimp-image-convert-rgb', image=img)");
        break;
    }
    return *this;
}

Script& Script::exportTarga(const std::string& path, int depth, RunMode mode)
{
    // Unlike the other exports, the run mode comes from the caller, so kQuiet is not used here; a
    // test can ask for the dialog or the last values.
    steps_.push_back("run('" + std::string(kExportProcedure) + "', run_mode=" + RunModeName(mode) +
                     ", image=img, file=file(" + Quote(path) + "), depth=" + std::to_string(depth) + ")");
    return *this;
}

Script& Script::exportGimpsTga(const std::string& path, bool runLength, bool topDown)
{
    // The booleans are spelled out by hand because Python wants True and False, capitalised;
    // origin is passed by name as a string.
    steps_.push_back("run('file-tga-export', " + std::string(kQuiet) + ", image=img, file=file(" + Quote(path) +
                     "), rle=" + (runLength ? "True" : "False") + ", origin=" + (topDown ? "'top-left'" : "'bottom-left'") +
                     ")");
    return *this;
}

Script& Script::saveByExtension(const std::string& path)
{
    steps_.push_back("run('gimp-file-save', " + std::string(kQuiet) + ", image=img, file=file(" + Quote(path) + "))");
    return *this;
}

Script& Script::exportPng(const std::string& path)
{
    // The prelude's run sets only the properties named in the call and leaves the rest as
    // create_config made them, so each setting that matters to a comparison is given here.
    steps_.push_back("run('file-png-export', " + std::string(kQuiet) + ", image=img, file=file(" + Quote(path) +
                     "), interlaced=False, compression=9, bkgd=False, offs=False, phys=False, time=False, "
                     "save_transparent=True, optimize_palette=False, format='auto', include_thumbnail=False)");
    return *this;
}

Script& Script::saveXcf(const std::string& path)
{
    steps_.push_back("run('gimp-xcf-save', " + std::string(kQuiet) + ", image=img, file=file(" + Quote(path) + "))");
    return *this;
}

Script& Script::sayResolution()
{
    // get_resolution returns a success flag ahead of the two numbers, so three names are needed to
    // unpack it. 72 by 72 is then said as resolution 72.0 72.0.
    steps_.push_back("found, x, y = img.get_resolution()");
    steps_.push_back("say('resolution %.1f %.1f' % (x, y))");
    return *this;
}

Script& Script::sayParasite(const std::string& name)
{
    steps_.push_back("parasite = img.get_parasite(" + Quote(name) + ")");
    // Tested before get_name, which None does not have; the Failed raised here ends up as this
    // command's error. The if stays on one line because each step is indented as a single line.
    steps_.push_back("if parasite is None: raise Failed('no parasite ' + " + Quote(name) + ")");
    steps_.push_back("say('parasite ' + parasite.get_name())");
    return *this;
}

Script& Script::sayImageCount()
{
    // Needs no image of its own. All commands run in one GIMP, so images that earlier commands
    // opened and did not close are counted too.
    steps_.push_back("say('images %d' % len(Gimp.get_images()))");
    return *this;
}

Script& Script::sayColourCount()
{
    steps_.push_back("say('colours %d' % img.get_palette().get_color_count())");
    return *this;
}

Script& Script::about(RunMode mode)
{
    steps_.push_back("run('plug-in-targa-about', run_mode=" + std::string(RunModeName(mode)) + ")");
    return *this;
}

Script& Script::show()
{
    steps_.push_back("Gimp.Display.new(img)");
    steps_.push_back("img.clean_all()");
    return *this;
}

Script& Script::close()
{
    // img still names the deleted image afterwards, so another step on an image needs open or
    // newImage first.
    steps_.push_back("img.delete()");
    return *this;
}

std::vector<std::string> GimpSetup::commandLine(const std::vector<Script>& commands, bool withDisplay,
                                                bool quit) const
{
    // The program is compiled as a whole before anything runs, so a syntax error in one step stops
    // every command, not just its own; the try blocks catch only what is raised while running.
    std::string program = kPrelude;
    for (const Script& script : commands) {
        // The commands share one set of Python variables. Without this reset, a command whose open
        // is missing would quietly work on the image of the command before it.
        program += "try:\n    img = None\n";
        for (const std::string& step : script.steps())
            program += "    " + step + "\n";
        // end() is the last line inside the try, so ok is printed only when every step got
        // through. Each command that ends prints one status line, in order, so the n-th status
        // belongs to the n-th script. Errors other than Failed, such as an attribute missing on
        // None, are reported the same way.
        program += "    end()\nexcept Exception as error:\n    end(error)\n";
    }
    std::vector<std::string> argv;
    if (withDisplay)
        argv = {"gimp-3.0", "--no-splash"};
    else
        argv = {"gimp-console-3.0", "-i"};
    // The program travels as one element of the argument list, line breaks and quotes included,
    // with no shell quoting added.
    argv.insert(argv.end(), {"--batch-interpreter=python-fu-eval", "-b", program});
    if (quit)
        argv.push_back("--quit");
    return argv;
}

// Appends to the lists of run and does not clear them, so it expects a fresh BatchRun with output
// already filled in. Lines that begin with none of the four prefixes are skipped, as are further
// lines of a plug-in message that spans several.
void ParseBatchOutput(BatchRun& run)
{
    std::istringstream lines(run.output);
    std::string line;
    const std::string command = "targa-command: ";
    const std::string message = "targa-message: ";
    while (std::getline(lines, line)) {
        // rfind with position 0 can match only at the start of the line, so a prefix quoted in the
        // middle of other text is not taken for a status.
        if (line.rfind(command, 0) == 0) {
            const std::string status = line.substr(command.size());
            // For a failure the first word is cut off: error no procedure named x leaves no
            // procedure named x. Without a space, find gives npos, adding 1 wraps to 0, and the
            // whole text is kept.
            if (status == "ok")
                run.commands.push_back({true, {}});
            else
                run.commands.push_back({false, status.substr(status.find(' ') + 1)});
        } else if (line.rfind(std::string(kPluginProgram) + ": ", 0) == 0) {
            // The 2 skips the colon and the space after the program's name.
            run.notes.push_back(line.substr(std::string(kPluginProgram).size() + 2));
        } else if (line.rfind(kPluginMessagePrefix, 0) == 0) {
            run.pluginMessages.push_back(line.substr(std::string(kPluginMessagePrefix).size()));
        } else if (line.rfind(message, 0) == 0) {
            run.messages.push_back(line.substr(message.size()));
        }
    }
}

} // namespace gimptest
