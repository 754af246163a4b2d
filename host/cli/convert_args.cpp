// The argument grammar of convert (one input, one output) and batch (many
// inputs, each to a file of its own), read by their rows of the command
// table.

#include <sys/stat.h>

#include <string>

#include "command_line.h"
#include "convert.h"

namespace cli {

namespace {

// An option of either command, as ParseArgs gives it (its value checked).
int Take(Opt id, const std::string& value, ConvertArgs& parsed)
{
    // Each option only stores its value, so the order of the options on the command line does not
    // matter here; combinations that clash are judged in Parse, once all of them are in.
    switch (id) {
    case Opt::To:
        parsed.to = host::FormatOfWord(value);
        break;
    case Opt::From:
        parsed.from = host::FormatOfWord(value);
        break;
    case Opt::OutputDir:
        parsed.outDir = value;
        break;
    case Opt::Jobs:
        // std::stoi throws on text that is not a number or does not fit an int, so this case and
        // the two others like it depend on the value having been checked before it gets here.
        parsed.jobs = std::stoi(value);
        break;
    case Opt::PngLevel:
        parsed.pngLevel = std::stoi(value);
        break;
    case Opt::PngKeepType:
        parsed.pngKeepType = true;
        break;
    case Opt::Quiet:
        parsed.quiet = true;
        break;
    case Opt::NoClobber:
        parsed.replace.noClobber = true;
        break;
    case Opt::Force:
        // Kept twice on purpose: force is what Parse compares with --no-clobber, while
        // refuseReadOnly is part of the policy handed on with the outputs.
        parsed.force = true;
        parsed.replace.refuseReadOnly = false;
        break;
    case Opt::Depth:
        parsed.depth = std::stoi(value);
        break;
    case Opt::ResourceBlock:
        parsed.resourceBlock = value;
        break;
    case Opt::ExtractResourceBlock:
        parsed.extractBlock = value;
        break;
    case Opt::DryRun:
        parsed.dryRun = true;
        break;
    case Opt::Interactive:
        parsed.interactive = true;
        break;
    case Opt::Bands:
        parsed.bands = true;
        break;
    // An option without a case leaves parsed as it was and still counts as accepted.
    default:
        break;
    }
    return 0;
}

// The part of parsing both commands share. The operands may go into a member of parsed itself, as
// ParseBatch does with inputs, so Take must not touch that member while ParseArgs is filling it.
// The command must have a row in the table, since the result of FindCommand is dereferenced
// unchecked.
int Parse(const char* command, const std::vector<std::string>& args, ConvertArgs& parsed,
          std::vector<std::string>& operands)
{
    const int status = ParseArgs(*FindCommand(command), args, operands,
                                 [&parsed](Opt id, const std::string& value, const std::string&) {
                                     return Take(id, value, parsed);
                                 });
    if (status != 0)
        return status;
    const std::string name = command;
    // A depth of 0 means none was asked for, so only a nonzero one clashes with the dialog.
    if (parsed.interactive && parsed.depth != 0)
        return UsageError(name + ": --depth and --interactive cannot go together: the user chooses the depth");
    if (parsed.replace.noClobber && parsed.force)
        return UsageError(name + ": --no-clobber and --force cannot go together");
    return 0;
}

} // namespace

// Needs in, out, to and from filled in beforehand. The output's format is settled first because
// the guess for standard input is made from it.
int ResolveFormats(const char* command, ConvertArgs& parsed)
{
    const std::string name = command;
    if (parsed.out == "-") {
        if (parsed.to == host::ImageFormat::Unknown)
            return UsageError(name + ": a '-' output needs --to " + host::FormatWords(true, "|"));
        parsed.outFormat = parsed.to;
    } else {
        // --to wins over the name: with --to tga, an output called x.dat is written as TGA, and
        // without it the name alone decides.
        parsed.outFormat = parsed.to != host::ImageFormat::Unknown ? parsed.to : host::FormatOfPath(parsed.out);
    }
    if (parsed.from != host::ImageFormat::Unknown)
        parsed.inFormat = parsed.from;
    else if (parsed.in == "-")
        // One side is TGA; a TGA output leaves the input's format to its
        // first bytes.
        parsed.inFormat =
            parsed.outFormat != host::ImageFormat::Tga ? host::ImageFormat::Tga : host::ImageFormat::Unknown;
    else
        parsed.inFormat = host::FormatOfPath(parsed.in);
    // Only standard input may go on with an Unknown format; a named file has to be settled by its
    // ending or by --from.
    if (parsed.in != "-" && parsed.inFormat == host::ImageFormat::Unknown)
        return UsageError(name + ": the input must end in " + host::FormatExtensions(false) + " (or give --from)");
    if (parsed.outFormat == host::ImageFormat::Unknown)
        return UsageError(name + ": the output must end in " + host::FormatExtensions(true) + " (or give --to)");
    // A TGA output accepts any input format that got this far, TGA included. Any other output
    // needs a TGA input, so a.pam to b.pam is refused.
    if (parsed.outFormat != host::ImageFormat::Tga) {
        if (parsed.inFormat != host::ImageFormat::Tga)
            return UsageError(name + ": one of the two files must be a .tga file");
        if (parsed.depth != 0 || !parsed.resourceBlock.empty() || parsed.interactive)
            return UsageError(name + ": --depth, --resource-block and --interactive apply to saving a .tga file");
    }
    // Standard input is let through because its format may still be Unknown at this point, to be
    // found from its first bytes.
    if (!parsed.extractBlock.empty() && parsed.inFormat != host::ImageFormat::Tga && parsed.in != "-")
        return UsageError(name + ": --extract-resource-block takes the block of a .tga input");
    return 0;
}

int ParseConvert(const std::vector<std::string>& args, ConvertArgs& parsed)
{
    std::vector<std::string> operands;
    if (const int status = Parse("convert", args, parsed, operands); status != 0)
        return status;
    // One meaning whatever the files: many of them are batch's.
    if (operands.size() > 2)
        return UsageError("convert takes one input and one output, not " + std::to_string(operands.size()) +
                          " files; for many files: targa-host batch --to FMT IN...");
    // The batch hint is built only when --to is known, which is also what lets FindFormat's result
    // be dereferenced.
    if (operands.size() < 2)
        return UsageError(operands.size() == 1 && parsed.to != host::ImageFormat::Unknown
                              ? "convert needs an input and an output file; for IN beside itself as " +
                                    std::string(host::FormatName(parsed.to)) + ": targa-host batch --to " +
                                    host::FindFormat(parsed.to)->word + " IN"
                              : "convert needs an input and an output file");
    parsed.in = operands[0];
    parsed.out = operands[1];
    // Compares spelling only: a.tga and ./a.tga count as two names here, even though they lead to
    // one file.
    parsed.rewriteInPlace = parsed.in == parsed.out;
    // --to writes OUT in its format whatever OUT's name; but an existing file
    // whose name says another format is most likely an input of the many-
    // files form this command had before batch, and is not written over.
    // A .pnm name says any netpbm file: what --to ppm wrote there once, it
    // writes there again.
    const host::ImageFormat named = host::FormatOfPath(parsed.out);
    const bool anyNetpbm = named == host::ImageFormat::Pnm && host::IsNetpbm(parsed.to);
    struct stat st{};
    // With --to pam, an existing old.tga is refused: its name says TGA, which is not PAM. A name
    // with no known ending, a path that does not exist yet, or something other than a regular file
    // passes. stat comes after the name tests, so the disk is consulted only when name and format
    // disagree.
    if (parsed.to != host::ImageFormat::Unknown && named != host::ImageFormat::Unknown && named != parsed.to &&
        !anyNetpbm &&
        parsed.out != "-" && stat(parsed.out.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return UsageError("convert: " + parsed.out + " exists and its name says " + host::FormatName(named) +
                          ": --to " + host::FindFormat(parsed.to)->word + " would write a " +
                          host::FormatName(parsed.to) + " file over it (for many files: targa-host batch --to " +
                          host::FindFormat(parsed.to)->word + " IN...)");
    if (const int status = ResolveFormats("convert", parsed); status != 0)
        return status;
    // Has to follow ResolveFormats, which sets both formats. Standard input passes with --to pam,
    // since a non-TGA output makes its format TGA unless --from says otherwise.
    if (parsed.bands && (parsed.inFormat != host::ImageFormat::Tga || parsed.outFormat != host::ImageFormat::Pam))
        return UsageError("convert: --bands writes the bands of a TGA input as PAM: it needs --to pam");
    return 0;
}

int ParseBatch(const std::vector<std::string>& args, ConvertArgs& parsed)
{
    // The operands land directly in inputs. Unlike ParseConvert, this leaves in, out and both
    // resolved formats unset, as they differ from file to file.
    if (const int status = Parse("batch", args, parsed, parsed.inputs); status != 0)
        return status;
    if (parsed.to == host::ImageFormat::Unknown)
        return UsageError("batch needs --to " + host::FormatWords(true, "|") + ", the format of the outputs");
    if (parsed.inputs.empty())
        return UsageError("batch needs the files to convert");
    for (const std::string& in : parsed.inputs)
        if (in == "-")
            return UsageError("batch: standard input cannot be one of many files (targa-host convert - OUT)");
    // The same rule ResolveFormats applies to one conversion, checked here once so that a wrong
    // option is reported for the whole batch before any file is converted.
    if (parsed.to != host::ImageFormat::Tga && (parsed.depth != 0 || !parsed.resourceBlock.empty()))
        return UsageError("batch: --depth and --resource-block apply to saving .tga files");
    return 0;
}

} // namespace cli
