// The command table against everything made from it: each command's
// --help, the manual page's option lists and the bash completion offer
// exactly the options the table declares, and the words each takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "command_line.h"

namespace {

using namespace clitest;

std::string Label(const cli::Command& command)
{
    return command.name[0] == '\0' ? "targa-host" : command.name;
}

std::vector<const cli::Command*> Everything()
{
    // Pointers, not copies: the other helpers tell the program's own entry from a command by
    // comparing addresses with &cli::Program(), which a copied entry would never match.
    std::vector<const cli::Command*> all{&cli::Program()};
    for (const cli::Command& c : cli::Commands())
        all.push_back(&c);
    return all;
}

// What the table says a command takes, as typed: -x and --name, and --
// for a command with operands.
std::set<std::string> Declared(const cli::Command& command)
{
    std::set<std::string> names;
    for (const cli::Option& o : command.options) {
        names.insert(o.name);
        if (o.letter != 0)
            names.insert(std::string("-") + o.letter);
    }
    // The program's entry never gets "--", whatever operands it declares. A command gets it only
    // if it takes operands, since there it divides options from operands that begin with a dash.
    if (command.operands != cli::Operands::None && &command != &cli::Program())
        names.insert("--");
    return names;
}

// The options the manual page lists for a command: the words of every .TP
// tag in its part (.SH OPTIONS for the program's own, .SS NAME for a
// command's), roff's escapes taken out.
std::set<std::string> InManual(const cli::Command& command)
{
    const std::string page = ReadText(TARGA_MANUAL);
    // The newlines at both ends tie the match to a whole line, so a command's name cannot match
    // inside running text or as the start of a longer heading.
    const std::string opening = &command == &cli::Program() ? "\n.SH OPTIONS\n" : "\n.SS " + Label(command) + "\n";
    const std::size_t from = page.find(opening);
    // A command with no section gives an empty set, which the caller's comparison then reports as
    // every declared option missing.
    if (from == std::string::npos)
        return {};
    // The part ends at the next line that begins with .S, be it .SH or .SS. The search starts past
    // the opening so that it cannot find the heading itself; the last part runs to the end of the
    // page.
    const std::size_t to = page.find("\n.S", from + opening.size());
    std::istringstream lines(page.substr(from, to == std::string::npos ? std::string::npos : to - from));
    std::set<std::string> names;
    bool tag = false;
    for (std::string line; std::getline(lines, line);) {
        if (tag) {
            std::string plain;
            // For example, \fB\-j\fR, \fB\-\-jobs\fR \fIN\fR becomes "-j  --jobs N", of which -j
            // and --jobs are kept and N is dropped for want of a dash.
            for (std::size_t i = 0; i < line.size(); ++i) {
                if (line.compare(i, 2, "\\-") == 0) {
                    plain += '-';
                    ++i;
                } else if (line.compare(i, 2, "\\f") == 0) {
                    // Together with the loop's own ++i this skips three characters, so it fits
                    // one-letter font names such as \fB, not the longer \f[...] forms.
                    i += 2;
                } else {
                    plain += line[i] == ',' ? ' ' : line[i];
                }
            }
            std::istringstream words(plain);
            for (std::string w; words >> w;)
                if (w[0] == '-')
                    names.insert(w);
        }
        // Set after the line has been handled, so it is the line following .TP that is read as the
        // tag, and the text below that is ignored.
        tag = line == ".TP";
    }
    return names;
}

// What the completion offers for the words typed, the last being completed.
std::set<std::string> Offered(const std::vector<std::string>& words)
{
    std::string array;
    for (const std::string& w : words)
        array += " '" + w + "'";
    // Does by hand what bash does on Tab: fills COMP_WORDS, points COMP_CWORD at the last word and
    // calls the function. For targa-host, batch and "-" the index is 2. Words go in single quotes,
    // so they must not contain one.
    const std::string script = std::string("source '") + TARGA_COMPLETION + "' && COMP_WORDS=(" + array +
                               ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && _targa_host && "
                               "printf '%s\\n' \"${COMPREPLY[@]}\"";
    TempDir empty;
    const HostRun run = RunProgram({"/bin/bash", "-c", script}, {}, {}, "", empty.path());
    std::set<std::string> offered;
    std::istringstream lines(run.out);
    // With an empty COMPREPLY, printf still prints one bare newline; skipping empty lines turns
    // that into an empty set.
    for (std::string l; std::getline(lines, l);)
        if (!l.empty())
            offered.insert(l);
    return offered;
}

TEST(CommandTable, HelpManualAndCompletionListExactlyTheOptionsDeclared)
{
    for (const cli::Command* command : Everything()) {
        const std::string name = Label(*command);
        SCOPED_TRACE(name);
        const bool program = command == &cli::Program();
        const std::set<std::string> declared = Declared(*command);

        const HostRun help = RunHost(program ? std::vector<std::string>{"--help"}
                                             : std::vector<std::string>{name, "--help"});
        ASSERT_EQ(help.status, 0) << help.err;
        for (const cli::Option& o : command->options) {
            // Anchored to the start of a line with its two-space indent, as in "\n  -j, --jobs",
            // so a mention of the option in running text does not count.
            const std::string line = "\n  " + (o.letter != 0 ? std::string("-") + o.letter + ", " : "") + o.name;
            EXPECT_NE(help.out.find(line), std::string::npos) << o.name << " is not in --help:\n" << help.out;
        }

        EXPECT_EQ(InManual(*command), declared) << TARGA_MANUAL;

        std::vector<std::string> typed{"targa-host"};
        if (!program)
            typed.push_back(name);
        // A lone dash is the prefix shared by short options, long options and "--", so the
        // completion has to offer the whole declared set.
        typed.push_back("-");
        EXPECT_EQ(Offered(typed), declared);
    }
}

TEST(CommandTable, TheCompletionOffersTheWordsEachOptionTakes)
{
    for (const cli::Command* command : Everything()) {
        for (const cli::Option& o : command->options) {
            // These have no fixed list of words to compare: None takes no value, and files and
            // folders depend on the disk.
            if (o.value == cli::Value::None || o.value == cli::Value::File || o.value == cli::Value::Folder)
                continue;
            SCOPED_TRACE(Label(*command) + " " + o.name);
            std::vector<std::string> typed{"targa-host"};
            if (command != &cli::Program())
                typed.push_back(command->name);
            // The empty last word stands for the cursor after a space: nothing is typed yet of the
            // value, so no word is filtered out.
            typed.insert(typed.end(), {o.name, ""});
            const std::vector<std::string> words = cli::WordsOf(o);
            EXPECT_EQ(Offered(typed), std::set<std::string>(words.begin(), words.end()));
        }
    }
}

// The parser, by the table: what each way of giving an option gives, and
// what is refused.
TEST(CommandTable, ParsesEveryFormTheHelpPromises)
{
    // The cases rest on what batch declares: -j and --jobs with a number, --to with a format, and
    // -q, -n and --quiet as flags. A change to those in the table has to be followed here.
    const cli::Command& batch = *cli::FindCommand("batch");
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string taken; // each option taken as "typed=value;", then the operands
    } cases[] = {
        {"a value after", {"-j", "8", "a"}, 0, "-j=8;a;"},
        {"a value attached", {"-j8", "a"}, 0, "-j=8;a;"},
        {"bundled flags, the last with its value", {"-qnj8", "a"}, 0, "-q=;-n=;-j=8;a;"},
        {"--opt=value", {"--jobs=8", "--to=png", "a"}, 0, "--jobs=8;--to=png;a;"},
        {"-- ends the options", {"--", "-q", "-"}, 0, "-q;-;"},
        {"- is an operand", {"-", "-q"}, 0, "-q=;-;"},
        {"a number out of range", {"-j", "0", "a"}, 2, ""},
        {"a format not written", {"--to", "pbm"}, 2, ""},
        {"a flag given a value", {"--quiet=yes"}, 2, ""},
        {"a value missing", {"a", "--to"}, 2, ""},
        {"--help wins over what is wrong", {"--bogus", "-j", "x", "--help"}, cli::kHelpAsked, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string taken;
        std::vector<std::string> operands;
        // The callback notes the option as it was typed, apart from its value: -qnj8 arrives as
        // -q, -n and then -j with 8. Operands are collected separately and appended below, so "-"
        // typed before -q still comes last.
        const int status = cli::ParseArgs(batch, c.args, operands, [&](cli::Opt, const std::string& value,
                                                                       const std::string& typed) {
            taken += typed + "=" + value + ";";
            return 0;
        });
        EXPECT_EQ(status, c.status);
        // For a refused line only the status counts. Options ahead of the mistake may already have
        // reached the callback, so what was taken is not compared.
        if (status != 0)
            continue;
        for (const std::string& o : operands)
            taken += o + ";";
        EXPECT_EQ(taken, c.taken);
    }
}

} // namespace
