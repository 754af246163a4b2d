// targa-host-doc: run at build time, makes the manual page and the bash
// completion from their templates and the program's own tables (the
// commands and options, the formats), so that neither can drift from what
// the program takes.
//
//   targa-host-doc man TEMPLATE OUT    @OPTIONS NAME@, @EXIT NAME@, @LIMITS NAME@
//                                      (NAME a command, or targa-host), @READ_NAMES@,
//                                      @WRITTEN_NAMES@, @STREAMED_NAMES@, @READ_EXTENSIONS@,
//                                      @WRITTEN_EXTENSIONS@, @PROJECT_VERSION@
//   targa-host-doc bash TEMPLATE OUT   @VALUES@, @COMMANDS_OPTIONS@, @COMMANDS@

#include <cctype>
#include <cstdio>
#include <functional>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command_line.h"
#include "host/formats.h"

namespace {

using cli::Command;
using cli::Option;
using cli::Value;

// The program's own row is reached through Program(), the others by name. Null for an unknown
// name, which makes Expand report it.
const Command* Named(const std::string& name)
{
    return name == "targa-host" ? &cli::Program() : cli::FindCommand(name);
}

// Text as roff sets it: backslashes and dashes escaped, no line that starts
// as a request does.
std::string Roff(const std::string& text)
{
    // Works character by character, so the backslashes it adds are not escaped again: --to becomes
    // \-\-to.
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    // A leading dot or quote would make roff take the line as a request; \& has no width and hides
    // it. Only the first character is looked at, so text must be a single line.
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out = "\\&" + out;
    return out;
}

// A sentence of the help as the manual page starts it: with a capital.
std::string Sentence(std::string text)
{
    // The cast to unsigned char matters: toupper is undefined for a negative char. The full stop
    // is added below, so the texts in the tables go without one.
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return Roff(text) + ".";
}

// One .TP entry for each option. A letter j, a name --jobs and a shown value N give the tag line
// "\fB\-j\fR, \fB\-\-jobs\fR \fIN\fR", with the help as a sentence under it.
std::string ManOptions(const Command& command)
{
    std::string out;
    for (const Option& o : command.options) {
        out += ".TP\n";
        if (o.letter != 0)
            out += std::string("\\fB\\-") + o.letter + "\\fR, ";
        out += "\\fB" + Roff(o.name) + "\\fR";
        if (o.value != Value::None)
            out += " \\fI" + Roff(cli::ShownValue(o)) + "\\fR";
        out += "\n" + Sentence(o.help) + "\n";
    }
    // Program() is told apart by its address, so command must be the table's own object and not a
    // copy.
    if (command.operands != cli::Operands::None && &command != &cli::Program())
        out += ".TP\n\\fB\\-\\-\\fR\nEnd of the options.\n";
    return out;
}

std::string ManExit(const Command& command)
{
    std::string out;
    std::istringstream lines(command.exitStatus);
    for (std::string line; std::getline(lines, line);) {
        // Each line of exitStatus is a status, a tab and its meaning. Without a tab, find gives
        // npos, and npos + 1 wraps to 0: the whole line would then serve as both tag and meaning.
        const std::size_t tab = line.find('\t');
        out += ".TP\n.B " + Roff(line.substr(0, tab)) + "\n" + Sentence(line.substr(tab + 1)) + "\n";
    }
    return out;
}

std::string ManLimits(const Command& command)
{
    std::string out;
    // A command without limits has a null function here; the empty result makes its placeholder
    // vanish from the page together with its line.
    if (command.limits == nullptr)
        return out;
    std::istringstream lines(command.limits());
    for (std::string line; std::getline(lines, line);)
        out += ".IP \\(bu 2\n" + Sentence(line) + "\n";
    return out;
}

// Replaces each @WORD ARG@ by make(ARG); false when ARG names nothing.
bool Expand(std::string& text, const std::string& word,
            const std::function<bool(const std::string&, std::string&)>& make)
{
    const std::string open = "@" + word + " ";
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        // For "@OPTIONS batch@" at position 0, open is 9 characters long and close is 14, so arg
        // is the 5 characters from 9: "batch". A placeholder that is not closed fails the run.
        const std::size_t close = text.find('@', at + open.size());
        if (close == std::string::npos)
            return false;
        std::string made;
        const std::string arg = text.substr(at + open.size(), close - at - open.size());
        if (!make(arg, made)) {
            std::cerr << "targa-host-doc: no command '" << arg << "' for @" << word << "@\n";
            return false;
        }
        // A request's output starts a line; the line it stood on goes.
        std::size_t end = close + 1;
        // The generated text ends with its own newline or is empty, so keeping the template's
        // would leave a blank line, which roff shows as a gap.
        if (end < text.size() && text[end] == '\n')
            ++end;
        text.replace(at, end - at, made);
        // The search goes on behind the inserted text, so a placeholder word in it is not expanded
        // again in this pass.
        at += made.size();
    }
    return true;
}

// from must not be empty. The search resumes after to, so a replacement that contains from cannot
// loop.
void Replace(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool MakeManual(std::string& text)
{
    // Turns one of the Man functions into the callback Expand wants: look the name up, fail on
    // null, else generate. The inner lambda copies make, as it outlives the call of by.
    const auto by = [](std::string (*make)(const Command&)) {
        return [make](const std::string& name, std::string& made) {
            const Command* c = Named(name);
            if (c == nullptr)
                return false;
            made = make(*c);
            return true;
        };
    };
    if (!Expand(text, "OPTIONS", by(ManOptions)) || !Expand(text, "EXIT", by(ManExit)) ||
        !Expand(text, "LIMITS", by(ManLimits)))
        return false;
    Replace(text, "@READ_NAMES@", host::FormatNames(false, false));
    Replace(text, "@WRITTEN_NAMES@", host::FormatNames(true, false));
    Replace(text, "@STREAMED_NAMES@", host::StreamedFormatNames());
    Replace(text, "@READ_EXTENSIONS@", Roff(host::FormatExtensions(false)));
    Replace(text, "@WRITTEN_EXTENSIONS@", Roff(host::FormatExtensions(true)));
    Replace(text, "@PROJECT_VERSION@", TARGA_VERSION);
    // Every placeholder filled: one left is misspelt.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
        std::size_t end = at + 1;
        while (end < text.size() && (std::isupper(static_cast<unsigned char>(text[end])) || text[end] == '_'))
            ++end;
        if (end > at + 1 && end < text.size() && text[end] == '@') {
            std::cerr << "targa-host-doc: an unknown " << text.substr(at, end + 1 - at) << "\n";
            return false;
        }
    }
    return true;
}

// A bash pattern of any case for an extension: [tT][gG][aA].
std::string AnyCase(const std::string& extension)
{
    std::string out;
    for (const char c : extension) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // A character without case, such as a digit, stays as it is instead of becoming a bracket
        // of two equal characters.
        out += lower == upper ? std::string(1, c) : std::string("[") + lower + upper + "]";
    }
    return out;
}

// compgen -X's pattern for the files not offered: all but those ending in
// the extensions read (or TGA's alone).
std::string FilePattern(cli::Operands operands)
{
    std::vector<std::string> extensions;
    // The extensions are an array that ends with a null pointer. They must come without a dot,
    // since the pattern supplies it: tga alone gives !*.@([tT][gG][aA]), where the ! turns the
    // match round for -X.
    for (const host::FormatEntry& f : host::Formats())
        if (operands == cli::Operands::ImagesRead ? f.readable() : f.throughPlugin)
            for (const char* const* e = f.extensions; *e != nullptr; ++e)
                extensions.push_back(AnyCase(*e));
    std::string pattern = "!*.@(";
    for (std::size_t i = 0; i < extensions.size(); ++i)
        pattern += (i == 0 ? "" : "|") + extensions[i];
    return pattern + ")";
}

// What an option's value completes to, as the case arm's body.
std::string ValueAction(const Option& o)
{
    // The text returned is bash code, and MakeCompletion also uses it as the key that groups
    // options with the same completion.
    switch (o.value) {
    case Value::File:
        return "_targa_host_files \"$cur\" -f";
    case Value::Folder:
        return "_targa_host_files \"$cur\" -d";
    case Value::Choice:
    case Value::Word:
    case Value::ReadFormat:
    case Value::WrittenFormat: {
        std::string words;
        for (const std::string& w : cli::WordsOf(o))
            words += (words.empty() ? "" : " ") + w;
        // The -- keeps a typed word that starts with a dash from being read as an option of
        // compgen.
        return "COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\"))";
    }
    default:
        // Bash's command that does nothing: the value is free text, so no words are offered.
        return ":";
    }
}

bool MakeCompletion(std::string& text)
{
    // Each option that takes a value, by what its value completes to; one
    // name means one thing in every command.
    std::map<std::string, std::string> actionOf;
    // Pointers, not copies, so that Program() can be recognised by address below.
    std::vector<const Command*> all{&cli::Program()};
    for (const Command& c : cli::Commands())
        all.push_back(&c);
    std::map<std::string, std::vector<std::string>> namesOf; // action -> option names, in order met
    std::vector<std::string> actions;
    for (const Command* c : all)
        for (const Option& o : c->options) {
            if (o.value == Value::None)
                continue;
            const std::string action = ValueAction(o);
            std::vector<std::string> names{o.name};
            if (o.letter != 0)
                names.insert(names.begin(), std::string("-") + o.letter);
            for (const std::string& name : names) {
                const auto known = actionOf.find(name);
                if (known != actionOf.end()) {
                    // The arms are chosen by the option's name alone, without the command, so one
                    // name with two completions could not be served and the build stops.
                    if (known->second != action) {
                        std::cerr << "targa-host-doc: " << name << " takes different values in different commands\n";
                        return false;
                    }
                    continue;
                }
                actionOf[name] = action;
                // The first name for an action records its place; namesOf alone would give the
                // arms in sorted order, not in the order met.
                if (namesOf[action].empty())
                    actions.push_back(action);
                namesOf[action].push_back(name);
            }
        }
    std::string values;
    for (const std::string& action : actions) {
        std::string names;
        for (const std::string& n : namesOf[action])
            names += (names.empty() ? "" : " | ") + n;
        // Names -a and --abc with one action share an arm that starts "-a | --abc)".
        values += "    " + names + ")\n        " + action + "\n        return\n        ;;\n";
    }

    std::string commands;
    std::string names;
    for (const Command* c : all) {
        std::string options;
        for (const Option& o : c->options) {
            if (o.letter != 0)
                options += std::string(options.empty() ? "" : " ") + "-" + o.letter;
            options += (options.empty() ? "" : " ") + std::string(o.name);
        }
        if (c->operands != cli::Operands::None && c != &cli::Program())
            options += " --";
        // The program itself gets the empty string as its pattern, for when no command has been
        // typed.
        const std::string label = c == &cli::Program() ? "\"\"" : c->name;
        commands += "    " + label + ")\n        options=\"" + options + "\"\n";
        // Single quotes keep bash from expanding anything in the pattern when it is assigned.
        if (c->operands == cli::Operands::ImagesRead || c->operands == cli::Operands::Tga)
            commands += "        files='" + FilePattern(c->operands) + "'\n";
        if (c->operands == cli::Operands::Commands) {
            std::string words;
            for (const Command& other : cli::Commands())
                words += (words.empty() ? "" : " ") + std::string(other.name);
            commands += "        words=\"" + words + "\"\n";
        }
        commands += "        ;;\n";
        if (c != &cli::Program())
            names += (names.empty() ? "" : " ") + std::string(c->name);
    }
    // The newline belongs to the placeholder here because values and commands end with their own;
    // @COMMANDS@ sits inside a line and has none.
    Replace(text, "@VALUES@\n", values);
    Replace(text, "@COMMANDS_OPTIONS@\n", commands);
    Replace(text, "@COMMANDS@", names);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::string(argv[1]) != "man" && std::string(argv[1]) != "bash")) {
        std::cerr << "usage: targa-host-doc man|bash TEMPLATE OUT\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    // A template that could not be opened leaves in failed. An empty one sets the fail bit on read
    // instead, so it is not an error.
    if (!in) {
        std::cerr << "targa-host-doc: cannot read " << argv[2] << "\n";
        return 1;
    }
    std::string text = read.str();
    // The text is finished before OUT is opened, since opening truncates it: a failed run leaves
    // the old file as it was.
    if (!(std::string(argv[1]) == "man" ? MakeManual(text) : MakeCompletion(text)))
        return 1;
    std::ofstream out(argv[3], std::ios::binary);
    out << text;
    // Closed by hand so that the last buffered bytes are written before the check; a full disk
    // noticed in the destructor would go unreported.
    out.close();
    if (!out) {
        std::cerr << "targa-host-doc: cannot write " << argv[3] << "\n";
        return 1;
    }
    return 0;
}
