// The outputs of one conversion: where each is written first, how they are
// put in place together, and whose fault a failed write is.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "convert.h"
#include "host/interrupts.h"
#include "host/results.h"
#include "messages.h"

namespace cli {

namespace {

constexpr const char* kReplacesInput = "the output would replace the input itself";
// Compared by content with the error an OutputFile reports, in Kept and in CheckOutputs: if the
// two wordings ever differ, a batch counts a kept file as failed instead of skipped.
constexpr const char* kNoClobberWords = "the file exists and --no-clobber keeps it";

// A batch's output kept under --no-clobber is skipped, with a note; a lone
// conversion's is a failure. A read-only file is kept unless --force.
int Kept(const ConvertArgs& args, const std::string& file, const std::string& error)
{
    // Tested before the batch case, so a read-only file is a failure in a batch too, never a skip.
    if (error == host::kReadOnlyWords)
        return Fail(file, error + " (--force replaces it)");
    if (!args.inBatch || error != kNoClobberWords)
        return Fail(file, error);
    PrintNote(file, "skipped: it exists, and --no-clobber keeps it");
    return kSkipped;
}

} // namespace

// Returns 0 with the outputs left in files for CommitOutputs, or the status to end this conversion
// with. The main output comes first, so when it is refused or skipped the block's file is never
// created.
int CreateOutputs(const ConvertArgs& args, bool stream, Files& files)
{
    std::string error;
    if (args.out == kStdout)
        files.out = std::make_unique<host::OutputFile>(STDOUT_FILENO, kStdout, stream);
    else
        files.out = std::make_unique<host::OutputFile>(args.out, args.replace);
    if (!files.out->create(error))
        return Kept(args, args.out, error);
    // Compares file identities rather than path strings, so another spelling of the input's path
    // is caught too. Only rewriteInPlace lifts this, and only here: the same test on the block's
    // file has no exemption.
    if (!args.rewriteInPlace && files.out->writesInto(files.input.identity()))
        return Fail(args.in, kReplacesInput);
    if (args.extractBlock.empty())
        return 0;
    files.block = std::make_unique<host::OutputFile>(args.extractBlock, args.replace);
    // Does not go through Kept: an existing block file under --no-clobber fails the conversion
    // even in a batch, where the main output would be skipped.
    if (!files.block->create(error))
        return Fail(args.extractBlock, error == host::kReadOnlyWords ? error + " (--force replaces it)" : error);
    if (files.block->writesInto(files.input.identity()))
        return Fail(args.extractBlock, "the image-resource block would replace the input itself");
    return 0;
}

int CheckOutputs(const ConvertArgs& args, const Files& files)
{
    // The checks the run makes, in its order, nothing made.
    std::string error;
    host::OutputFile out = args.out == kStdout ? host::OutputFile(STDOUT_FILENO, kStdout, false)
                                               : host::OutputFile(args.out, args.replace);
    if (!out.check(error)) {
        // Handled before Kept, whose note would speak of a skip that has happened; what reaches
        // Kept below therefore ends as a failure.
        if (args.inBatch && error == kNoClobberWords) {
            std::printf("%s: would be skipped: it exists, and --no-clobber keeps it (dry run: nothing written)\n",
                        args.out.c_str());
            return kSkipped;
        }
        return Kept(args, args.out, error);
    }
    if (!args.rewriteInPlace && out.writesInto(files.input.identity()))
        return Fail(args.in, kReplacesInput);
    if (!out.inPlaceReason().empty())
        PrintNote(args.out, "would be written into in place, not replaced, since " + out.inPlaceReason());
    if (args.extractBlock.empty())
        return 0;
    host::OutputFile block(args.extractBlock, args.replace);
    if (!block.check(error))
        return Fail(args.extractBlock, error == host::kReadOnlyWords ? error + " (--force replaces it)" : error);
    if (block.writesInto(files.input.identity()))
        return Fail(args.extractBlock, "the image-resource block would replace the input itself");
    return 0;
}

void PrintDryRun(const ConvertArgs& args, const std::string& what)
{
    std::printf("%s: %s (dry run: nothing written)\n", args.out.c_str(), what.c_str());
}

// Fills the block's file first, then commits both outputs together. If the input has no block,
// extract is false, the block's file is discarded, outputs holds the main file alone, and the
// result is still 0.
int CommitOutputs(const ConvertArgs& args, const std::vector<uint8_t>& block, Files& files)
{
    const bool extract = files.block != nullptr && !block.empty();
    int failure = 0;
    // Nothing has been committed yet, so a failure here returns before the main output is put in
    // place. An interruption is asked about first, so that a write it cut short is not reported as
    // a fault of the file.
    if (extract && !host::WriteOut(files.block->descriptor(), block.data(), block.size(), failure))
        return host::Interrupted() ? Interrupted()
                                   : Fail(args.extractBlock,
                                          "cannot write the image-resource block: " + host::ErrorWords(failure));
    if (files.block != nullptr && !extract)
        files.block->discard();
    // The last stop before the commit: an interruption noticed here leaves both outputs
    // uncommitted.
    if (host::Interrupted())
        return Interrupted();
    // Borrowed pointers; files keeps ownership. A discarded block file must stay off this list, or
    // it would be committed too.
    std::vector<host::OutputFile*> outputs{files.out.get()};
    if (extract)
        outputs.push_back(files.block.get());
    // Written into in place, the one way that is not atomic: said before
    // it starts.
    for (const host::OutputFile* o : outputs)
        if (!o->inPlaceReason().empty())
            PrintNote(o == files.out.get() ? args.out : args.extractBlock,
                      "written into in place, not replaced, since " + o->inPlaceReason() +
                          "; a stop while it is written leaves it incomplete");
    std::string error;
    const host::OutputFile* failed = nullptr;
    if (!host::CommitAll(outputs, error, &failed)) {
        // Looked at before the plain interruption below, since a half-written file must be named
        // even when the person stopped the program; the exit status is then still the
        // interruption's.
        for (const host::OutputFile* o : outputs)
            if (o->leftIncomplete()) {
                const int status = Fail(o == files.out.get() ? args.out : args.extractBlock,
                                        (host::Interrupted() ? std::string("stopped") : error) +
                                            " while it was written into in place: it is incomplete");
                return host::Interrupted() ? host::InterruptExitStatus() : status;
            }
        if (host::Interrupted())
            return Interrupted();
        // The main output goes through Kept again, so a --no-clobber refusal that arises only at
        // the commit is treated like one at creation: skipped in a batch, failed otherwise.
        return failed == files.block.get() ? Fail(args.extractBlock, error) : Kept(args, args.out, error);
    }
    // Said only once the commit has succeeded; a missing block is no failure.
    if (files.block != nullptr && !extract && !Quiet())
        std::fprintf(stderr, "targa-host: %s has no image-resource block; %s not written\n", args.in.c_str(),
                     args.extractBlock.c_str());
    return 0;
}

// Picks the path to blame: the folder of the intermediate copy when the output has one, else the
// output itself. files.out may still be null if the failure came before CreateOutputs made it.
int WriteFailed(const ConvertArgs& args, const Files& files, const std::string& what)
{
    const std::string folder = files.out != nullptr ? files.out->copiedIn() : "";
    if (folder.empty())
        return Fail(args.out, what);
    // The copy, not the output, is what was being written.
    return Fail(folder, what + "; " + args.out + " is written here first (TMPDIR names the folder)");
}

// The reading counterpart of WriteFailed: a non-empty copyFault is named in place of the input,
// which the message then mentions as the file being copied.
int InputFailed(const ConvertArgs& args, const Files& files, const std::string& what)
{
    if (!files.input.copyFault().empty())
        return Fail(files.input.copyFault(),
                    what + "; " + args.in + " is copied here first (TMPDIR names the folder)");
    return Fail(args.in, what);
}

} // namespace cli
