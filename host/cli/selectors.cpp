// targa-host selectors: calls the plug-in's selectors once each on a blank
// document and prints each result; a quick check that a plug-in loads and
// answers.

#include <cstdio>

#include "commands.h"
#include "host/services.h"

namespace cli {

namespace {

const char* SelectorName(short selector)
{
    static const char* const kNames[] = {
        "About",           "Read Prepare",      "Read Start",      "Read Continue",  "Read Finish",
        "Options Prepare", "Options Start",     "Options Continue", "Options Finish", "Estimate Prepare",
        "Estimate Start",  "Estimate Continue", "Estimate Finish", "Write Prepare",  "Write Start",
        "Write Continue",  "Write Finish"};
    return selector >= 0 && selector <= 16 ? kNames[selector] : "(outside the table)";
}

} // namespace

int RunSelectors(Context& context)
{
    if (!context.args.empty())
        return UsageError("selectors takes no arguments");
    HostParamBlock params{};
    host::HostServices services;
    services.install(params);
    long globals = 0;
    // The steps that need no file or image, and one selector past the table.
    const short selectors[] = {kSelectorReadPrepare,      kSelectorReadFinish,       kSelectorOptionsPrepare,
                               kSelectorOptionsContinue,  kSelectorOptionsFinish,    kSelectorEstimatePrepare,
                               kSelectorEstimateContinue, kSelectorWritePrepare,     kSelectorWriteFinish,
                               kSelectorWriteFinish + 1};
    for (short selector : selectors) {
        const short result = context.plugin.call(selector, &params, &globals);
        std::printf("selector %2d %-18s result %d\n", selector, SelectorName(selector), result);
    }
    if (globals != 0)
        DisposeHandle(reinterpret_cast<Handle>(globals));
    return 0;
}

} // namespace cli
