// The plug-in's entry point, the selector dispatch, the globals and the
// handlers of the steps that need no real work.

#include <string.h>

#include "targa.h"

namespace {

typedef void (*SelectorHandler)(GlobalData* globals);

// Indexed by selector. A null entry is a step this plug-in does not provide.
const SelectorHandler kHandlers[] = {
    DoAbout,            //  0 kSelectorAbout
    DoReadPrepare,      //  1 kSelectorReadPrepare
    DoReadStart,        //  2 kSelectorReadStart
    DoReadContinue,     //  3 kSelectorReadContinue
    DoReadFinish,       //  4 kSelectorReadFinish
    DoOptionsPrepare,   //  5 kSelectorOptionsPrepare
    DoOptionsStart,     //  6 kSelectorOptionsStart
    DoOptionsContinue,  //  7 kSelectorOptionsContinue
    DoOptionsFinish,    //  8 kSelectorOptionsFinish
    DoEstimatePrepare,  //  9 kSelectorEstimatePrepare
    DoEstimateStart,    // 10 kSelectorEstimateStart
    DoEstimateContinue, // 11 kSelectorEstimateContinue
    DoEstimateFinish,   // 12 kSelectorEstimateFinish
    DoWritePrepare,     // 13 kSelectorWritePrepare
    DoWriteStart,       // 14 kSelectorWriteStart
    DoWriteContinue,    // 15 kSelectorWriteContinue
    DoWriteFinish,      // 16 kSelectorWriteFinish
};

const char kTargaSignature[kSignatureSize] = {'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I',
                                              'O', 'N', '-', 'X', 'F', 'I', 'L', 'E'};

} // namespace

extern "C" void main_entry(short selector, HostParamBlock* params, long* globalsSlot, short* result)
{
    Handle globalsHandle = reinterpret_cast<Handle>(*globalsSlot);
    if (globalsHandle == nullptr) {
        globalsHandle = NewHandleClear(static_cast<Size>(sizeof(GlobalData)));
        *globalsSlot = reinterpret_cast<long>(globalsHandle);
        if (globalsHandle == nullptr) {
            // No handler runs; the next call tries again.
            *result = MemError();
            return;
        }
        HLock(globalsHandle);
        InitGlobals(reinterpret_cast<GlobalData*>(*globalsHandle));
        HUnlock(globalsHandle);
    }

    HLock(globalsHandle);
    Dispatch(selector, params, reinterpret_cast<GlobalData*>(*globalsHandle), result);
    HUnlock(globalsHandle);
}

extern "C" void Dispatch(short selector, HostParamBlock* params, GlobalData* globals, short* result)
{
    globals->params = params;
    globals->result = noErr;

    // Taken as unsigned, negative selectors fall outside the table too.
    const unsigned short index = static_cast<unsigned short>(selector);
    if (index >= sizeof(kHandlers) / sizeof(kHandlers[0]) || kHandlers[index] == nullptr)
        globals->result = kErrUnsupported;
    else
        kHandlers[index](globals);

    *result = globals->result;
}

extern "C" void InitGlobals(GlobalData* globals)
{
    memset(globals, 0, sizeof(GlobalData));
    memcpy(globals->signature, kTargaSignature, kSignatureSize);
}

extern "C" void DoReadPrepare(GlobalData* globals)
{
    globals->params->prepareReply = 0;
}

extern "C" void DoReadFinish(GlobalData* globals)
{
    globals->params->pixelData = nullptr;
    ReleaseBuffers(globals);
}

extern "C" void DoOptionsPrepare(GlobalData* globals)
{
    globals->params->prepareReply = 0;
}

extern "C" void DoOptionsContinue(GlobalData*) {}

extern "C" void DoOptionsFinish(GlobalData*) {}

extern "C" void DoEstimatePrepare(GlobalData* globals)
{
    globals->params->prepareReply = 0;
    globals->params->pixelData = nullptr;
}

extern "C" void DoEstimateContinue(GlobalData* globals)
{
    globals->params->pixelData = nullptr;
}

extern "C" void DoWritePrepare(GlobalData* globals)
{
    globals->params->prepareReply = 0;
    globals->params->pixelData = nullptr;
}

extern "C" void DoWriteFinish(GlobalData* globals)
{
    globals->params->pixelData = nullptr;
    ReleaseBuffers(globals);
    globals->result = noErr;
}
