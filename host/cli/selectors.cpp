// targa-host selectors: calls the plug-in's selectors once each on a blank
// document and prints each result; a quick check that a plug-in loads and
// answers.

#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "host/results.h"
#include "host/session.h"

namespace cli {

int RunSelectors(Context& context)
{
    std::vector<std::string> operands;
    if (const int status = ParseArgs(*FindCommand("selectors"), context.args, operands,
                                     [](Opt, const std::string&, const std::string&) { return 0; });
        status != 0)
        return status;
    if (!operands.empty())
        return UsageError("selectors takes no arguments");
    host::PluginSession session(context.plugin);
    // The steps that need no file or image, and one selector past the table.
    const short selectors[] = {kSelectorReadPrepare,      kSelectorReadFinish,       kSelectorOptionsPrepare,
                               kSelectorOptionsContinue,  kSelectorOptionsFinish,    kSelectorEstimatePrepare,
                               kSelectorEstimateContinue, kSelectorWritePrepare,     kSelectorWriteFinish,
                               kSelectorWriteFinish + 1};
    for (short selector : selectors) {
        const short result = session.call(selector);
        const std::string name = selector <= kSelectorWriteFinish ? host::SelectorName(selector) : "(outside the table)";
        std::printf("selector %2d %-18s result %d\n", selector, name.c_str(), result);
    }
    return 0;
}

} // namespace cli
