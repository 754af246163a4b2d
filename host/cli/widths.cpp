/*
 * Works out how wide an image may be at each depth from the buffer size and the largest dimension,
 * and words those limits for messages. The saving limits, the texts and DeepestThatHolds all rest
 * on WidestRead, so they change together.
 */
#include "widths.h"

#include "host_interface.h"
#include "targa_host.h"

namespace cli {

namespace {

// The most pixels one run-length packet holds: its count is 7 bits, plus
// one.
constexpr int32_t kMostPacketPixels = 128;

} // namespace

int32_t WidestRead(int depth, bool runLength)
{
    // Rounds up to whole bytes: 15 bits take 2.
    const int32_t bytes = (depth + 7) / 8;
    if (bytes <= 0)
        return 0;
    int32_t widest = static_cast<int32_t>(kMaxDataBuffer) / bytes;
    // Leaves room for one more packet less a pixel: at 32 bits, 16383 - 127 = 16256.
    if (runLength)
        widest -= kMostPacketPixels - 1;
    return widest < kMaxDimension ? widest : kMaxDimension;
}

int32_t WidestSaved(int depth)
{
    return WidestRead(depth, false);
}

std::string WidestReadWords()
{
    return "the widest run-length encoded image read is " + std::to_string(WidestRead(32, true)) +
           " pixels at 32 bits and " + std::to_string(WidestRead(24, true)) + " at 24 (uncompressed: " +
           std::to_string(WidestRead(32, false)) + " and " + std::to_string(WidestRead(24, false)) + ")";
}

std::string WidestSavedWords()
{
    return "the widest image each depth can hold is " + std::to_string(WidestSaved(32)) + " pixels at 32 bits, " +
           std::to_string(WidestSaved(24)) + " at 24, " + std::to_string(WidestSaved(16)) + " at 16 and 8";
}

int ProposedDepth(int16_t mode, int32_t channels)
{
    if (mode != modeRGB)
        return 8;
    // Only the low byte counts channels; 5 would give 40 and is capped at 32.
    const int32_t proposed = (channels & 0xFF) * 8;
    return proposed > 32 ? 32 : proposed;
}

int DeepestThatHolds(int32_t cols, int depth)
{
    // Tried deepest first: 20000 columns at depth 32 exceed 16383 but fit 21844, so 24 is
    // returned.
    for (const int d : {32, 24, 16})
        if (d <= depth && cols <= WidestSaved(d))
            return d;
    return 0;
}

} // namespace cli
