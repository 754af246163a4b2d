// Every command of targa-host and every option it takes, with the words of
// its help: the one place they are declared (command_line.h).

#include <string>

#include "command_line.h"
#include "host/formats.h"
#include "host/image_io.h"
#include "info.h"
#include "widths.h"

namespace cli {

namespace {

using host::FormatExtensions;
using host::FormatNames;

// The options several commands take, each declared once; a command may
// give one its own words.
const Option kHelp{Opt::Help, "--help", 'h', Value::None, "", "print this help and exit", 0, 0};
// Has the letter q, so it can be bundled with other flags, as in -qn. convert takes this entry as
// it stands; batch declares its own with the same Opt::Quiet and letter, because there the flag
// also silences the summary line. A change of letter here does not reach batch's entry.
const Option kQuiet{Opt::Quiet, "--quiet", 'q', Value::None, "", "no progress bar and no notes", 0, 0};
// The letter 0 means there is no short form: --force has to be written out. convert and batch both
// copy this entry, so its words must stay true for a single output and for many.
const Option kForce{Opt::Force, "--force", 0, Value::None, "", "replace a read-only output", 0, 0};
// The shown text is empty because a ReadFormat value takes its words from the format table, so a
// format added there needs no change here. batch has its own wording of --from, since the advice
// about '-' would be wrong for a command that refuses '-' as an input.
const Option kFrom{Opt::From, "--from", 0, Value::ReadFormat, "",
                   "the format of IN, whatever its extension (for '-', or a name without one)", 0, 0};
// zlib's word, as GIMP's PNG export and Pillow (compress_level) say it.
const Option kPngLevel{Opt::PngLevel, "--png-level", 0, Value::Number, "N",
                       "compress a PNG output at zlib's level N: 0 stores, 1 is the fastest, 9 the smallest "
                       "(default: 7, as ImageMagick's default quality)",
                       0, 9};
// ImageMagick's PNG24:/PNG32: prefixes ask the same of it.
const Option kPngKeepType{Opt::PngKeepType, "--png-keep-type", 0, Value::None, "",
                          "write an RGB or RGBA image's PNG output as RGB or RGB with alpha, as the image is, so that "
                          "it reads back so (default: gray, a palette or RGB where that loses nothing)",
                          0, 0};
// Being a Choice, the value is checked by the parser against these space-separated words: --depth
// 24 passes and --depth 8 is a usage error. The help shows the same list as 16|24|32. The options
// command declares another --depth under the same Opt::Depth, because there it clicks a depth in a
// dialog. A depth added here has to be added there by hand, and to the usage line of options,
// which spells the list out.
const Option kSaveDepth{Opt::Depth, "--depth", 0, Value::Choice, "16 24 32",
                        "the depth of a saved RGB image (default: the options dialog's proposal, 24 bits for three "
                        "channels and 32 for four); refused for a grayscale or indexed image, which is always saved "
                        "at 8 bits",
                        0, 0};
// convert's wording, which speaks of one saved file and of the input's own block; batch words the
// same Opt::ResourceBlock for each of its outputs. The opposite direction, writing a block out to
// a file, is --extract-resource-block, which convert alone offers, as one FILE could not hold the
// blocks of many inputs.
const Option kResourceBlock{Opt::ResourceBlock, "--resource-block", 0, Value::File, "FILE",
                            "store FILE's bytes as the saved TGA file's image-resource block (a TGA input's own block "
                            "is kept otherwise)",
                            0, 0};

// The dialog commands' options (about, options).
const Option kInteractive{Opt::Interactive, "--interactive", 0, Value::None, "",
                          "show the dialog in an X11 window of its own on $DISPLAY and wait for the user", 0, 0};
// For a File value the shown text is just the word the help prints, not a pattern: the table has
// no field that would make the parser insist on the .png ending.
const Option kSnapshot{Opt::Snapshot, "--snapshot", 0, Value::File, "FILE.png",
                       "keep a picture of the stand-in's screen in FILE.png", 0, 0};
// A script given here replaces the default one entirely, including its press of Return. It
// therefore has to close the dialog itself: 'click item 4; key return' is two commands, and with
// the click alone the dialog would find the script used up and be cancelled.
const Option kScript{Opt::Script, "--script", 0, Value::Text, "TEXT",
                     "answer the dialog with this event script instead of the default (commands separated by "
                     "newlines or ';', as 'click item 4; key return'); a dialog that finds it used up is cancelled",
                     0, 0};
// The default file name appears here as plain words, since an Option has no field for a default.
// If the default file is renamed, this text must be changed with it.
const Option kResources{Opt::Resources, "--resources", 0, Value::File, "FILE",
                        "read the dialogs from FILE instead of targa-resources.json beside the plug-in", 0, 0};
// Text has no length check in this table: min and max are the range of a Number and mean nothing
// here. The four characters are a rule told to the user in the help, not one that this entry can
// enforce.
const Option kHostSignature{Opt::HostSignature, "--host-signature", 0, Value::Text, "ABCD",
                            "the four-character signature the host gives the plug-in", 0, 0};
// Declared as Text and not as Number, because a Number is a whole number held between min and max,
// while this value is also written in hexadecimal, as its default shows. With Text, 0 and 0 as the
// range do not limit it.
const Option kSystemVersion{Opt::SystemVersion, "--system-version", 0, Value::Text, "NUMBER",
                            "the system version the stand-in reports (default 0x0755)", 0, 0};

// The numbers are the shell's convention of 128 plus the signal: SIGINT is 2, giving 130, SIGTERM
// 15, giving 143, and SIGHUP 1, giving 129. The text ends with a newline because convert puts its
// line for 141 straight after it. The other commands spell out their own line, as what an
// interruption leaves behind differs: batch, for one, keeps its finished outputs.
constexpr const char* kInterruptedStatus =
    "130, 143, 129\tended by Ctrl-C, SIGTERM or SIGHUP, by that signal; nothing is left behind\n";

// Gives two lines of limits, one for files read and one for files saved, each ended by a newline
// so that a caller can append another line directly. convert, batch and info all show them, so the
// wording has to suit all three.
std::string Widths()
{
    // The widths in pixels come from the functions of widths.h, so they follow the code that
    // defines them, but the 65532 bytes are typed here and must be kept in step by hand. A limit
    // in bytes means a different width at each depth: 65532 bytes hold 16383 pixels of 4 bytes, or
    // 21844 of 3.
    return "a TGA file read: rows of at most 65532 bytes; " + WidestReadWords() + "\n" +
           "a TGA file saved: " + WidestSavedWords() +
           "; a wider image is refused before any pixel is decoded, with the depth that holds it\n";
}

// The first line of every limits text here. It ends with a newline because Widths() is appended to
// it without a separator.
std::string Sides()
{
    // The number is taken from the host's own constant when the help is asked for, so raising
    // kMaxImageSide changes the help with it.
    return "every side of an image read: at most " + std::to_string(host::kMaxImageSide) +
           " pixels, checked before any pixel is decoded\n";
}

// One paragraph of convert's description, returned without a newline at either end:
// DescribeConvert adds the breaks around it, and one added here would put an extra empty line in
// the help.
std::string NetpbmKinds()
{
    // P1 to P7 cover seven magic numbers: PBM, PGM and PPM each have a plain and a raw form, which
    // makes P1 to P6, and PAM is P7. The tuple types are listed by hand, so a reader that learns
    // another needs it added here.
    return "A netpbm input is read by its magic number, whatever its extension: PBM, PGM, PPM or PAM (P1 to P7), "
           "plain or raw, maxval 1 to 65535, PAM's tuple types GRAYSCALE, GRAYSCALE_ALPHA, RGB, RGB_ALPHA, "
           "BLACKANDWHITE and BLACKANDWHITE_ALPHA; of several images in one file, the first, with a note.";
}

// ---- the program ----------------------------------------------------------

std::string DescribeProgram()
{
    // The two lists differ by the first argument, which is true where the sentence speaks of
    // formats written and false where it speaks of formats read. Swapping them would still
    // compile, and would advertise formats in the wrong direction.
    return "Opens and saves TGA (Truevision Targa) files through the Targa plug-in: TGA to " +
           FormatNames(true, false) + ", and " + FormatNames(false, true) + " to TGA.";
}

// The program itself is described as a Command, so that the same parser and help code can read its
// options. It has an empty name, no limits and a null run, since nothing is run for it directly.
// Its options stand before the command word: in 'targa-host --plugin PATH convert IN OUT',
// --plugin is looked up here and everything after convert in convert's own entry. It words --help
// itself, to mention the help of the commands too.
const Command kProgram{
    "",
    "[--plugin PATH] COMMAND [ARGS]",
    "",
    DescribeProgram,
    {
        {Opt::Plugin, "--plugin", 0, Value::File, "PATH",
         "load the plug-in from PATH (default: targa.so beside this program, or installed, in its library folder)",
         0, 0},
        {Opt::Help, "--help", 'h', Value::None, "",
         "print this help and exit (targa-host help COMMAND, or COMMAND --help: that command's)", 0, 0},
        {Opt::Version, "--version", 'V', Value::None, "", "print the version and exit", 0, 0},
    },
    "0\tsuccess\n"
    "1\ta failure, after one line on stderr naming the file, what was wrong and the plug-in's result code\n"
    "2\ta usage error, after one line and where the help is\n"
    "130, 143, 129\tended by Ctrl-C, SIGTERM or SIGHUP, by that signal\n"
    "141\tthe reader of standard output went away",
    nullptr,
    Operands::None,
    nullptr,
};

// ---- the commands ---------------------------------------------------------

std::string DescribeSelectors()
{
    // A single paragraph without line breaks; wrapping is left to where it is shown. This holds
    // for the other descriptions as well, except for lines that begin with two spaces.
    return "Loads the plug-in and calls each step that needs no file once, on a blank document, printing each "
           "selector's result code: a quick check that a plug-in loads and answers.";
}

// Put together on each call from the format table's names, so the formats in the help follow that
// table. It is also the reference for batch, whose description sends the reader here for how one
// file is read and written.
std::string DescribeConvert()
{
    // A line break in the text ends a paragraph, and two leave an empty line between paragraphs.
    // The netpbm paragraph follows the first one after a single break, and '-' begins after two.
    // FormatNames and FormatExtensions are asked with true first for what OUT may be, and with
    // false first for what IN may be, so each list must keep its argument when the sentence is
    // edited.
    return "Converts one file, IN, to OUT, through the plug-in on the TGA side: TGA to " + FormatNames(true, false) +
           ", or " + FormatNames(false, false) + " (and TGA) to TGA. OUT is written in the format --to names, "
           "whatever its extension, or else in the one its extension names (" +
           FormatExtensions(true) + "); IN is read as --from says, or as its extension (" + FormatExtensions(false) +
           ") says. convert takes exactly two files: for many, use batch (targa-host help batch).\n" +
           NetpbmKinds() +
           "\n\n'-' as IN is standard input, as OUT standard output. A '-' output's format is --to's; a '-' input's "
           "is --from's, or TGA when OUT is not, or what its first bytes say. Standard input, and any input that "
           "cannot be positioned (a pipe, a FIFO, <(...)), is copied to a temporary file first, in $TMPDIR: the "
           "plug-in moves about in the file it reads.\n" +
           host::StreamedFormatNames() +
           " go to standard output as they are made: a top-down TGA file's rows as they are "
           "read, a bottom-up file's (whose top row comes last) once its top row has come, held in memory until "
           "then; a failure part way leaves what was written in the pipe, and the status says so. A TGA file for "
           "standard output is written to a temporary file in $TMPDIR first, then copied out: the plug-in moves "
           "about in the file it writes.\n\n"
           "OUT is written to a temporary file beside it and put in place only when everything succeeded; an "
           "existing OUT keeps its permission bits, a symbolic link is written through to its target, and a FIFO "
           "or a device is written into. OUT may not be IN by another name; the same name twice rewrites the file "
           "in place.";
}

// Shared by convert and batch. The parts must stay in this order of joining: Sides() and Widths()
// end with a newline, while the last line has none and so has to come last, or the next limit
// would run into it.
std::string ConvertLimits()
{
    // The 2 GiB are typed here and not taken from a constant, so a change of the limit on copied
    // input has to be repeated in this text.
    return Sides() + Widths() + "standard input, and an input that cannot be positioned: at most 2 GiB";
}

// Tells what differs from convert and leaves the rest to convert's help. The main differences are
// the '-' that is refused as an input, and -n, which skips a file here where convert ends with
// status 1.
std::string DescribeBatch()
{
    return "Converts each IN to a file of the same name with FMT's extension, beside it or in DIR, each in a "
           "process of its own, N at a time (default: the number of processors). Each is read and written as "
           "convert reads and writes one file; IN may not be '-'. A failure names its file and the others go on; "
           "with -n, an input whose output exists is skipped. Messages come in the inputs' order, and one line ends "
           "the run: the files converted, skipped and failed. On a terminal one line shows the progress: the files "
           "done of all.";
}

// Two prose paragraphs and then a table of the fields that --format can print. The table is kept
// by hand: a field added to, renamed in or removed from the info command must be changed here too,
// or the help and the manual page will offer the wrong names.
std::string DescribeInfo()
{
    // The rows of the table begin with two spaces, which keeps them from being wrapped, so each
    // has to be short enough by itself. Descriptions start after 33 characters: 'file, fileSize'
    // with its indent takes 16 and is padded by 17. Where the names leave no room, the description
    // goes on a line of its own, indented by 33 spaces.
    return "Describes each TGA file: its header, image ID, origin, extension area (author, comments, date, job "
           "name and time, software and version, key colour, pixel aspect ratio, gamma, attributes type, postage "
           "stamp size, whether colour-correction and scan-line tables are there), every section's offset and "
           "size, and what the host would receive, from the header alone (the pixels are not decoded). A file that "
           "does not open is described as far as it can be, then why it does not open; a file that is not a TGA "
           "file is not described, only said to be one. '-' is standard input, copied to a temporary file first.\n"
           "\n"
           "The fields of --format, each empty when the file does not give it (the file's text is its bytes read "
           "as Latin-1, with control characters and backslashes escaped as C writes them):\n"
           "  file, fileSize                 the file as named, its size in bytes\n"
           "  imageType, typeName            the header's image type and its name (colour-mapped,\n"
           "                                 true-colour, grayscale)\n"
           "  compression                    none or run-length encoded\n"
           "  width, height                  the image's size in pixels\n"
           "  pixelDepth, attributeBits      bits per pixel, and of those the alpha (attribute) bits\n"
           "  orientation                    bottom-up or top-down, left to right or right to left\n"
           "  xOrigin, yOrigin               the origin the header gives\n"
           "  colorMapFirst, colorMapLength, colorMapEntryBits\n"
           "                                 the colour map's first index, its entries, their bits\n"
           "  imageId                        the image ID\n"
           "  author, comments, jobName, software\n"
           "                                 the extension area's text\n"
           "  date, jobTime                  as 1990-02-24 10:00:00; as 1:05:00\n"
           "  softwareVersion                as 1.40a\n"
           "  keyColor                       as #RRGGBBAA\n"
           "  pixelAspectRatio, gamma        as 1:1; a number\n"
           "  attributesType, attributesTypeName\n"
           "                                 what the alpha bits hold: 0 no alpha, 1 undefined (may be\n"
           "                                 ignored), 2 undefined (to be kept), 3 alpha, 4 premultiplied\n"
           "  postageStamp                   the postage stamp's size, as 64x64\n"
           "  colorCorrectionTable, scanLineTable\n"
           "                                 true or false: the table is there\n"
           "  opens                          true or false: the plug-in opens the file\n"
           "  colorMode, channels, resourceBlockSize\n"
           "                                 what the host receives, for a file that opens\n"
           "  check                          true or false, with --check";
}

// The same sides and widths as convert, since info reports whether the plug-in would open a file
// and those limits decide it.
std::string InfoLimits()
{
    // Ends with the newline that Widths() gives, where ConvertLimits ends without one, so code
    // that prints limits has to accept both endings.
    return Sides() + Widths();
}

// The quoted 'About box closed' is the command's output, which scripts may compare; the text here
// has to match what RunAbout prints.
std::string DescribeAbout()
{
    return "Shows the plug-in's About box and prints 'About box closed'. Without a person at the screen an event "
           "script dismisses it (Return by default); with --interactive it is shown in an X11 window until the "
           "user closes it.";
}

// Covers both outcomes that print something other than a depth from the dialog: 'cancelled', and a
// grayscale or indexed document, for which no dialog appears and a --depth would have nothing to
// click.
std::string DescribeOptions()
{
    // The mode is a Word in the table, not a Choice, because a mode number is accepted besides
    // gray, indexed and rgb; a Choice would make the parser refuse the number. --channels is a
    // Number from 1 to 56, so 0 and 57 are usage errors before the command runs.
    return "Runs the plug-in's Options Start on a blank one-pixel document of the mode and channels given, as a "
           "save does before it plans the file, and prints the depth chosen ('depth 24') or 'cancelled'. The event "
           "script presses Return; --depth D clicks that depth first. A grayscale or indexed document gets no "
           "dialog: it is saved at 8 bits per pixel.";
}

// help has a null run in the table, as it is handled before the plug-in loads. It therefore works
// even where no plug-in can be found.
std::string DescribeHelp()
{
    return "Prints the commands and the program's options, or COMMAND's help: the same as targa-host COMMAND "
           "--help.";
}

// The fields are given by position, in the order of struct Command. Shared options are copied into
// each list, so a command that needs other words declares its own entry with the same Opt. In
// exitStatus a real newline separates the statuses, while the doubled backslashes in --format's
// help print as \n and \t. convert's exitStatus wraps kInterruptedStatus in std::string because a
// literal and a char pointer cannot be added. TARGA_INFO_ONE_LINE_FORMAT has to remain a string
// literal macro, as it is joined to the literals around it.
const std::vector<Command> kCommands = {
    {"selectors", "", "call each selector once on a blank document, print results", DescribeSelectors, {kHelp},
     "0\tthe plug-in loaded and every step was called\n"
     "1\tthe plug-in cannot be loaded\n"
     "2\ta usage error",
     nullptr, Operands::None, RunSelectors},

    // opening and converting files
    {"convert",
     "[OPTIONS] IN OUT",
     "convert one file to or from TGA, through the plug-in",
     DescribeConvert,
     {
         {Opt::To, "--to", 0, Value::WrittenFormat, "",
          "the format of OUT, whatever its extension (needed for a '-' output)", 0, 0},
         kFrom,
         kQuiet,
         {Opt::NoClobber, "--no-clobber", 'n', Value::None, "", "never replace an existing output (status 1)", 0, 0},
         kForce,
         kSaveDepth,
         kPngLevel,
         kPngKeepType,
         kResourceBlock,
         {Opt::ExtractResourceBlock, "--extract-resource-block", 0, Value::File, "FILE",
          "write a TGA input's image-resource block to FILE", 0, 0},
         {Opt::DryRun, "--dry-run", 0, Value::None, "",
          "write nothing: make the run's checks, say what would be written (a TGA output's exact size) and end as "
          "the run would", 0, 0},
         {Opt::Interactive, "--interactive", 0, Value::None, "",
          "show the options dialog in an X11 window; the user chooses the depth", 0, 0},
         {Opt::Bands, "--bands", 0, Value::None, "",
          "with --to pam: write each band of rows as the plug-in decodes it, after a line 'BAND TOP COUNT' (a "
          "bottom-up file's last band first), so that no band is held; for a reader that places the rows itself, "
          "as the gdk-pixbuf module does",
          0, 0},
         kHelp,
     },
     "0\tconverted (with --dry-run: it would be)\n"
     "1\ta failure, after one line naming the file, what was wrong and the plug-in's result code; nothing is "
     "left behind\n"
     "2\ta usage error (more than two files among them: use batch)\n" +
         std::string(kInterruptedStatus) + "141\tthe reader of standard output went away",
     ConvertLimits,
     Operands::ImagesRead,
     RunConvert},
    {"batch",
     "--to FMT [-o DIR] [-j N] [OPTIONS] IN...",
     "convert many files, each beside itself or into a folder, several at a time",
     DescribeBatch,
     {
         {Opt::To, "--to", 0, Value::WrittenFormat, "", "the format of the outputs (needed)", 0, 0},
         {Opt::From, "--from", 0, Value::ReadFormat, "", "the format of the inputs, whatever their extensions", 0,
          0},
         {Opt::OutputDir, "--output-dir", 'o', Value::Folder, "DIR", "write the outputs into DIR", 0, 0},
         {Opt::Jobs, "--jobs", 'j', Value::Number, "N", "convert N files at a time (default: the processors)", 1,
          1024},
         {Opt::Quiet, "--quiet", 'q', Value::None, "", "no progress line, no notes and no summary", 0, 0},
         {Opt::NoClobber, "--no-clobber", 'n', Value::None, "",
          "skip an input whose output exists: counted as skipped, not failed", 0, 0},
         kForce,
         kSaveDepth,
         kPngLevel,
         kPngKeepType,
         {Opt::ResourceBlock, "--resource-block", 0, Value::File, "FILE",
          "store FILE's bytes as each saved TGA file's image-resource block", 0, 0},
         {Opt::DryRun, "--dry-run", 0, Value::None, "",
          "write nothing: make the run's checks and say what each input would become, in the inputs' order", 0, 0},
         kHelp,
     },
     "0\tevery file converted or skipped\n"
     "1\ta file failed, after the line naming it (the others were converted)\n"
     "2\ta usage error\n"
     "130, 143, 129\tended by Ctrl-C, SIGTERM or SIGHUP, by that signal; unfinished outputs are removed, "
     "finished ones kept",
     ConvertLimits,
     Operands::ImagesRead,
     RunBatch},
    {"info",
     "[--check] [--json | --one-line | --format TEXT] IN.tga...",
     "describe TGA files: header, sections, extension area, what the host receives",
     DescribeInfo,
     {
         {Opt::Check, "--check", 0, Value::None, "", "also decode every pixel and report the result", 0, 0},
         {Opt::Json, "--json", 0, Value::None, "",
          "one JSON object per file, one per line; the file's text (image ID, extension area) is its bytes read "
          "as Latin-1, in Unicode",
          0, 0},
         {Opt::OneLine, "--one-line", 0, Value::None, "",
          "one line per file, the same as --format '" TARGA_INFO_ONE_LINE_FORMAT "'", 0, 0},
         {Opt::Format, "--format", 0, Value::Text, "TEXT",
          "print TEXT for each file, with %[NAME] replaced by the field NAME's value, %% by %, \\n by a newline, "
          "\\t by a tab, \\\\ by a backslash; nothing else is added (end TEXT with \\n for a line per file)",
          0, 0},
         kHelp,
     },
     "0\tevery file described (and checked)\n"
     "1\ta file that cannot be read, is not a TGA file, does not open or fails its check, after one line "
     "naming it\n"
     "2\ta usage error\n"
     "130, 143, 129\tended by Ctrl-C, SIGTERM or SIGHUP",
     InfoLimits,
     Operands::Tga,
     RunInfo},

    // the dialogs
    {"about",
     "[--interactive] [--snapshot FILE.png] [DIALOG OPTIONS]",
     "show the About box",
     DescribeAbout,
     {kInteractive, kSnapshot, kScript, kResources, kHostSignature, kSystemVersion, kHelp},
     "0\tthe About box was shown and closed\n"
     "1\tit could not be shown: no display for --interactive, a resource file without its dialog, a snapshot "
     "that cannot be written\n"
     "2\ta usage error\n"
     "130, 143\tended by Ctrl-C or SIGTERM: the About box is cancelled",
     nullptr,
     Operands::None,
     RunAbout},
    {"options",
     "[--mode gray|indexed|rgb] [--channels N] [--depth 16|24|32] [DIALOG OPTIONS]",
     "run Options Start on a blank document, print the depth chosen",
     DescribeOptions,
     {
         {Opt::Mode, "--mode", 0, Value::Word, "gray indexed rgb",
          "the document's colour mode (default rgb), or a mode number", 0, 0},
         {Opt::Channels, "--channels", 0, Value::Number, "N", "its channels (default 3 for RGB, else 1)", 1, 56},
         {Opt::Depth, "--depth", 0, Value::Choice, "16 24 32",
          "click this depth in the dialog before OK (RGB documents only)", 0, 0},
         kInteractive,
         kSnapshot,
         kScript,
         kResources,
         kHostSignature,
         kSystemVersion,
         kHelp,
     },
     "0\tthe depth chosen, 'cancelled' or that no dialog is needed was printed\n"
     "1\tthe dialog could not be shown, or Options Start failed\n"
     "2\ta usage error\n"
     "130, 143\tended by Ctrl-C or SIGTERM: the dialog is cancelled",
     nullptr,
     Operands::None,
     RunOptions},
    {"help", "[COMMAND]", "print a command's help (targa-host help convert)", DescribeHelp, {kHelp},
     "0\tthe help was printed\n"
     "2\tan unknown command",
     nullptr, Operands::Commands, nullptr},
};

} // namespace

// Returns the table itself, not a copy, so references and pointers into it hold until the program
// ends. The table contains vectors and strings and is built during static initialisation; a static
// object in another source file must not call this from its constructor, as the table may not
// exist yet.
const std::vector<Command>& Commands()
{
    return kCommands;
}

// Kept apart from Commands(), so that a walk through the commands does not meet this entry with
// its empty name and null run. The reference lasts as long as the program, and the same caution
// about static initialisation applies.
const Command& Program()
{
    return kProgram;
}

} // namespace cli
