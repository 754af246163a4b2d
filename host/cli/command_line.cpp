// Reading a command line by the table, and printing the help from it.

#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "host/formats.h"

namespace cli {

namespace {

// The command named in UsageError's hint, shared by the whole process. It is empty until
// SetCurrentCommand is called, and the hint then reads 'targa-host --help' with no command word.
std::string gCommand;

// The full width of a help line. Wrap counts text without its indent, so callers subtract their
// column first: an option's help gets 100 - 34 = 66 columns.
constexpr std::size_t kHelpWidth = 100;
// Where an option's help starts in its line.
constexpr std::size_t kOptionColumn = 34;

// Splits at any run of whitespace, so line breaks and double spaces vanish and empty text gives no
// words.
std::vector<std::string> SplitWords(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// "16, 24 or 32".
std::string Alternatives(const std::vector<std::string>& words)
{
    std::string text;
    // The last-word test comes before the comma: with two words the second is also the last and
    // gets " or ", with no comma.
    for (std::size_t i = 0; i < words.size(); ++i)
        text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

// The value checked as the table says; "" when it is fine, else the usage
// error's words.
std::string CheckValue(const Option& option, const std::string& value, const std::string& typed)
{
    switch (option.value) {
    case Value::Choice: {
        const std::vector<std::string> words = WordsOf(option);
        for (const std::string& w : words)
            if (value == w)
                return "";
        return typed + " wants " + Alternatives(words) + ", not '" + value + "'";
    }
    case Value::ReadFormat:
    case Value::WrittenFormat: {
        // A word that leads to no table entry gives null, so the pointer is tested before the
        // entry is asked whether it can be read or written.
        const host::FormatEntry* f = host::FindFormat(host::FormatOfWord(value));
        if (f != nullptr && (option.value == Value::ReadFormat ? f->readable() : f->writable()))
            return "";
        return typed + " wants " + Alternatives(WordsOf(option)) + ", not '" + value + "'";
    }
    case Value::Number: {
        char* end = nullptr;
        // strtol sets errno on overflow but never clears it, so an old error would otherwise
        // refuse a good number.
        errno = 0;
        const long n = std::strtol(value.c_str(), &end, 10);
        // The empty value needs its own test, since end would already stand at its '\0'. "8x" is
        // refused because end stops at the x, and an overflowing number because errno is set.
        if (!value.empty() && *end == '\0' && errno == 0 && n >= option.min && n <= option.max)
            return "";
        return typed + " wants a number from " + std::to_string(option.min) + " to " + std::to_string(option.max) +
               ", not '" + value + "'";
    }
    // Word, File, Folder and Text pass unchecked here; whoever takes the option must judge them.
    default:
        return "";
    }
}

// Matches the whole name, dashes included; a shortened name is not found. The pointer leads into
// command.options, so it lasts only while that vector is unchanged.
const Option* FindLong(const Command& command, const std::string& name)
{
    for (const Option& o : command.options)
        if (name == o.name)
            return &o;
    return nullptr;
}

const Option* FindLetter(const Command& command, char letter)
{
    // A letter of 0 means the option has no short form, so it is never compared.
    for (const Option& o : command.options)
        if (o.letter != 0 && o.letter == letter)
            return &o;
    return nullptr;
}

// An option the command does not take, and which command does.
std::string Unknown(const Command& command, const std::string& typed, const std::string& in)
{
    std::string words = "unknown option '" + typed + "'" + (in.empty() ? "" : " in '" + in + "'");
    for (const Command& other : Commands()) {
        // Commands are told apart by address, which works because Commands() and Program() hand
        // out references, not copies.
        if (&other == &command)
            continue;
        // Two characters, as in "-j", are looked up by letter; anything else by long name. The
        // first other command that takes the option is the one named.
        const bool takes =
            typed.size() == 2 ? FindLetter(other, typed[1]) != nullptr : FindLong(other, typed) != nullptr;
        if (takes)
            return words + "; " + other.name + " takes it (targa-host help " + other.name + ")";
    }
    return words;
}

// "convert: " before a message of a command's own.
std::string Prefix(const Command& command)
{
    // Options before the command word belong to the program itself, and their messages carry no
    // command name.
    return &command == &Program() ? "" : std::string(command.name) + ": ";
}

// "  -o, --output-dir DIR" and its help, wrapped beside it.
std::string OptionLine(const Option& option)
{
    std::string head = "  ";
    if (option.letter != 0)
        head += std::string("-") + option.letter + ", ";
    head += option.name;
    if (option.value != Value::None)
        head += " " + ShownValue(option);
    std::string line = head;
    // At least two spaces must separate the option from its help. "  -o, --output-dir DIR" is 22
    // characters and is padded to 34; a head over 32 characters puts its help on the next line, at
    // the same column.
    if (line.size() + 2 > kOptionColumn)
        line += "\n" + std::string(kOptionColumn, ' ');
    else
        line.resize(kOptionColumn, ' ');
    return line + Wrap(option.help, kHelpWidth - kOptionColumn, kOptionColumn) + "\n";
}

void PrintOptions(const Command& command, FILE* to)
{
    std::fputs("\noptions:\n", to);
    for (const Option& o : command.options)
        std::fputs(OptionLine(o).c_str(), to);
    // The four characters of "  --" and a field of 30 spaces bring the text to the option column,
    // 34.
    if (command.operands != Operands::None && &command != &Program())
        std::fprintf(to, "  --%*send of the options\n", static_cast<int>(kOptionColumn - 4), "");
}

void PrintStatuses(const Command& command, FILE* to)
{
    std::fputs("\nexit status:\n", to);
    std::istringstream lines(command.exitStatus);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        // Without a tab the whole line is the status and its meaning stays empty.
        std::string status = "  " + line.substr(0, tab);
        const std::string what = tab == std::string::npos ? "" : line.substr(tab + 1);
        constexpr std::size_t kColumn = 16;
        if (status.size() + 2 > kColumn)
            status += "\n" + std::string(kColumn, ' ');
        else
            status.resize(kColumn, ' ');
        std::fprintf(to, "%s%s\n", status.c_str(), Wrap(what, kHelpWidth - kColumn, kColumn).c_str());
    }
}

} // namespace

std::string Wrap(const std::string& text, std::size_t width, std::size_t indent)
{
    std::string out;
    std::size_t column = 0;
    for (const std::string& word : SplitWords(text)) {
        // The one added is the space before the word. At width 10, "ab cdefghij" breaks, since 2 +
        // 1 + 8 is 11. A word longer than the width gets a line to itself and is never cut, as
        // column is 0 there.
        if (column > 0 && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            // The column leaves out the indent, so each line holds up to width characters beyond
            // it.
            column = 0;
        } else if (column > 0) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

std::vector<std::string> WordsOf(const Option& option)
{
    switch (option.value) {
    case Value::Choice:
    case Value::Word:
        return SplitWords(option.shown);
    case Value::ReadFormat:
    case Value::WrittenFormat:
        // The format words come from the host's format table, so help and error messages follow
        // it.
        return SplitWords(host::FormatWords(option.value == Value::WrittenFormat, " "));
    default:
        return {};
    }
}

std::string ShownValue(const Option& option)
{
    if (option.value == Value::None)
        return "";
    const std::vector<std::string> words = WordsOf(option);
    // No words to offer means shown is a placeholder such as "DIR", given as it stands; a Choice
    // of "16 24 32" becomes "16|24|32".
    if (words.empty())
        return option.shown;
    std::string shown;
    for (const std::string& w : words)
        shown += (shown.empty() ? "" : "|") + w;
    return shown;
}

const Command* FindCommand(const std::string& name)
{
    for (const Command& c : Commands())
        if (name == c.name)
            return &c;
    return nullptr;
}

namespace {

// One thing on a command line: an option with its value, an operand, or
// what is wrong there.
struct Item {
    // Null for an operand and for an error alike, so a visitor looks at error first; what remains
    // with no option is an operand, even an empty one.
    const Option* option = nullptr;
    std::string value;
    std::string typed; // the option as typed: "-j", "--jobs"
    std::string operand;
    std::string error;
};

// Walks args by command's options, handing each item to visit until it
// answers false; gives back where it stopped.
std::size_t Walk(const Command& command, const std::vector<std::string>& args, bool firstOperandEnds,
                 const std::function<bool(const Item&)>& visit)
{
    const auto option = [&](const Option* o, std::string value, std::string typed) {
        Item item;
        item.option = o;
        item.value = std::move(value);
        item.typed = std::move(typed);
        return visit(item);
    };
    const auto error = [&](std::string words) {
        Item item;
        item.error = std::move(words);
        return visit(item);
    };
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            // Everything after "--" is handed over as operands, even with firstOperandEnds, and
            // the index given back is then args.size() unless visit stops the walk.
            for (++i; i < args.size(); ++i) {
                Item item;
                item.operand = args[i];
                if (!visit(item))
                    return i;
            }
            break;
        }
        // A lone "-" and an empty argument are operands too. This test also makes a[1] sure to
        // exist below.
        if (a.size() < 2 || a[0] != '-') {
            if (firstOperandEnds)
                break;
            Item item;
            item.operand = a;
            if (!visit(item))
                return i;
            continue;
        }
        bool goOn = true;
        if (a[1] == '-') {
            // Only the first '=' splits, so a value may hold others. "--opt=" gives an empty
            // value, not a missing one. Without '=', substr takes the whole argument.
            const std::size_t equals = a.find('=');
            const std::string name = a.substr(0, equals);
            const Option* o = FindLong(command, name);
            if (o == nullptr)
                goOn = error(Unknown(command, name, ""));
            else if (o->value == Value::None)
                goOn = equals != std::string::npos ? error(name + " takes no value") : option(o, "", name);
            else if (equals != std::string::npos)
                goOn = option(o, a.substr(equals + 1), name);
            else if (i + 1 < args.size())
                goOn = option(o, args[++i], name);
            else
                goOn = error(name + " needs a value");
        } else {
            // Letters: flags bundled (-qn), the last of them perhaps taking a
            // value, attached (-j8) or as the next argument (-j 8).
            for (std::size_t k = 1; k < a.size() && goOn; ++k) {
                const std::string typed = std::string("-") + a[k];
                // For "-qj8" with q a flag, q is handed over first; then j, at k = 2, takes the
                // rest, "8", as its value.
                const Option* o = FindLetter(command, a[k]);
                if (o == nullptr) {
                    // The whole bundle is quoted only when it holds more than one letter: "unknown
                    // option '-z' in '-qz'".
                    goOn = error(Unknown(command, typed, a.size() > 2 ? a : ""));
                    break;
                }
                if (o->value == Value::None) {
                    goOn = option(o, "", typed);
                    continue;
                }
                if (k + 1 < a.size())
                    goOn = option(o, a.substr(k + 1), typed);
                else if (i + 1 < args.size())
                    goOn = option(o, args[++i], typed);
                else
                    goOn = error(typed + " needs a value");
                // A letter with a value uses up the rest of the argument, so no more flags are
                // looked for in it.
                break;
            }
        }
        if (!goOn)
            return i;
    }
    return i;
}

} // namespace

bool HelpAsked(const Command& command, const std::vector<std::string>& args, bool firstOperandEnds)
{
    bool asked = false;
    // Uses the same walk as the parsing, so a --help standing as another option's value, or after
    // "--", is not a request for help. Answering true throughout carries the search past errors.
    Walk(command, args, firstOperandEnds, [&](const Item& item) {
        asked = asked || (item.option != nullptr && item.option->id == Opt::Help);
        return true;
    });
    return asked;
}

int ParseArgs(const Command& command, const std::vector<std::string>& args, std::vector<std::string>& operands,
              const TakeOption& take, bool firstOperandEnds, std::size_t* stopped)
{
    // This pass comes before anything is taken or printed; operands and stopped are left untouched
    // when help was asked for.
    if (HelpAsked(command, args, firstOperandEnds))
        return kHelpAsked;
    int status = 0;
    const std::size_t at = Walk(command, args, firstOperandEnds, [&](const Item& item) {
        // The first error ends the walk, but options and operands before it were already taken, so
        // a caller should not use them when the status is not 0.
        if (!item.error.empty()) {
            status = UsageError(Prefix(command) + item.error);
            return false;
        }
        if (item.option == nullptr) {
            operands.push_back(item.operand);
            return true;
        }
        const std::string wrong = CheckValue(*item.option, item.value, item.typed);
        // take sees only values that passed the table's check, and a status other than 0 from it
        // ends the walk as well.
        status = wrong.empty() ? take(item.option->id, item.value, item.typed) : UsageError(Prefix(command) + wrong);
        return status == 0;
    });
    if (stopped != nullptr)
        *stopped = at;
    return status;
}

void PrintHelp(const Command& command, FILE* to)
{
    std::fprintf(to, "usage: targa-host %s%s%s\n\n", command.name, command.usage[0] != '\0' ? " " : "",
                 command.usage);
    std::istringstream paragraphs(command.describe());
    // rfind from position 0 tests just the start of the line. Lines beginning with two spaces keep
    // their spacing, which Wrap would collapse; empty lines come out empty and part the
    // paragraphs.
    for (std::string p; std::getline(paragraphs, p);)
        std::fprintf(to, "%s\n", p.rfind("  ", 0) == 0 ? p.c_str() : Wrap(p, kHelpWidth, 0).c_str());
    PrintOptions(command, to);
    PrintStatuses(command, to);
    if (command.limits != nullptr) {
        std::fputs("\nlimits:\n", to);
        // The first line is indented by two and the following ones by four, so that each limit
        // stands out.
        std::istringstream lines(command.limits());
        for (std::string line; std::getline(lines, line);)
            std::fprintf(to, "  %s\n", Wrap(line, kHelpWidth - 4, 4).c_str());
    }
}

void PrintProgramHelp(FILE* to)
{
    const Command& program = Program();
    // The description is wrapped as one paragraph here: line breaks in it become spaces, unlike in
    // PrintHelp.
    std::fprintf(to, "usage: targa-host %s\n       targa-host help [COMMAND]\n\n%s\n\ncommands:\n", program.usage,
                 Wrap(program.describe(), kHelpWidth, 0).c_str());
    for (const Command& c : Commands()) {
        std::string name = std::string("  ") + c.name;
        name.resize(14, ' ');
        std::fprintf(to, "%s%s\n", name.c_str(), Wrap(c.summary, kHelpWidth - 14, 14).c_str());
    }
    PrintOptions(program, to);
    PrintStatuses(program, to);
}

int UsageError(const std::string& message)
{
    // Only prints and answers 2; ending the program is left to the caller, which passes the status
    // up.
    std::fprintf(stderr, "targa-host: %s\ntry 'targa-host %s%s--help'\n", message.c_str(), gCommand.c_str(),
                 gCommand.empty() ? "" : " ");
    return 2;
}

void SetCurrentCommand(const std::string& name)
{
    // To be set before the command's arguments are parsed, or the hint names the previous command
    // or none.
    gCommand = name;
}

} // namespace cli
