// The command line of targa-host, declared once: every command with its
// operands, options, exit statuses and limits. The parser reads arguments
// by this table, --help is printed from it, and at build time the manual
// page's option lists and the bash completion are made from it
// (doc_main.cpp).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "commands.h"

namespace cli {

// What an option's value is: how the parser checks it, and what the help,
// the manual page and the completion show and offer for it.
enum class Value {
    None,          // a flag
    Choice,        // one of the words in shown
    Word,          // a word the command itself checks; the words in shown are offered
    ReadFormat,    // a format read, by its word in the format table
    WrittenFormat, // a format written
    Number,        // a whole number from min to max
    File,
    Folder,
    Text,
};

// Every option of every command, by what it does.
enum class Opt {
    Help,
    Plugin,
    Version,
    To,
    From,
    OutputDir,
    Jobs,
    PngLevel,
    PngKeepType,
    Quiet,
    NoClobber,
    Force,
    Depth,
    ResourceBlock,
    ExtractResourceBlock,
    DryRun,
    Interactive,
    Check,
    Json,
    OneLine,
    Format,
    Mode,
    Channels,
    Snapshot,
    Resources,
    Script,
    HostSignature,
    SystemVersion,
    Bands,
};

struct Option {
    Opt id;
    const char* name; // "--output-dir"
    char letter;      // 'o' for -o; 0 for none
    Value value;
    // The value as the help shows it ("DIR", "N"); for Choice and Word, the
    // words offered, separated by spaces.
    const char* shown;
    const char* help; // one paragraph, wrapped where it is shown
    long min;         // a Number's range
    long max;
};

// What a command's operands are, for the completion.
enum class Operands {
    None,
    ImagesRead, // files of any format read
    Tga,        // TGA files
    Commands,   // command names
};

struct Command {
    const char* name;
    const char* usage;   // what follows "targa-host NAME" in its usage line
    const char* summary; // its line in the program's help
    // Its paragraphs, one a line (an empty line between them); a line that
    // starts with two spaces is shown as it stands, as in a table.
    std::string (*describe)();
    std::vector<Option> options;
    // "STATUS<tab>what it means", one a line.
    std::string exitStatus;
    std::string (*limits)(); // one a line; null: none
    Operands operands;
    CommandProc run; // null: handled before the plug-in loads (help)
};

// The commands, in the order the help lists them.
const std::vector<Command>& Commands();
const Command* FindCommand(const std::string& name);
// The program's own options, before the command word.
const Command& Program();

// The words a Choice, Word or format option takes.
std::vector<std::string> WordsOf(const Option& option);
// The value as the help shows it: "DIR", "16|24|32", "tga|png|pam|ppm|pgm";
// empty for a flag.
std::string ShownValue(const Option& option);

// Given back by ParseArgs when --help (or -h) was among the options.
constexpr int kHelpAsked = -1;

// Called for each option given, in order, with its value checked as the
// table says (Choice, formats, Number) and as it was typed, for messages;
// answers 0, or the status of a usage error it printed.
using TakeOption = std::function<int(Opt id, const std::string& value, const std::string& typed)>;

// Reads args by command's options: --opt value, --opt=value, -x value, -xVALUE
// (-j8), bundled flags (-qn), and -- (the end of the options; what follows
// is operands, as '-' is). The operands are collected in order. Returns 0,
// kHelpAsked when --help was given anywhere among the options (whatever
// else is wrong; then nothing is taken), or the status of the first usage
// error, printed. With
// firstOperandEnds, the first operand ends the options (the program's own,
// before the command word) and its index is put in stopped.
int ParseArgs(const Command& command, const std::vector<std::string>& args, std::vector<std::string>& operands,
              const TakeOption& take, bool firstOperandEnds = false, std::size_t* stopped = nullptr);

// True when --help (or -h) is among args' options, whatever else is
// there; nothing is printed.
bool HelpAsked(const Command& command, const std::vector<std::string>& args, bool firstOperandEnds = false);

// The command's --help; the program's.
void PrintHelp(const Command& command, FILE* to);
void PrintProgramHelp(FILE* to);

// Prints "targa-host: MESSAGE" and "try 'targa-host COMMAND --help'" to
// stderr, for the command being read; returns 2.
int UsageError(const std::string& message);
// The command whose arguments are being read, for UsageError's hint.
void SetCurrentCommand(const std::string& name);

// Text wrapped to width columns, each line after the first indented by
// indent spaces.
std::string Wrap(const std::string& text, std::size_t width, std::size_t indent);

} // namespace cli
