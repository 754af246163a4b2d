// The sizes of image the plug-in reads and saves, from its own limits
// (targa_host.h): what the help states and what the refusals say.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// The widest TGA image of depth bits per pixel the plug-in reads: it reads
// rows of at most kMaxDataBuffer bytes and, run-length encoded, needs a row
// and one more packet (128 pixels, the most a packet's count holds) less a
// pixel within that buffer; never wider than kMaxDimension.
int32_t WidestRead(int depth, bool runLength);
// The widest image it saves at depth: what it reads back (it saves
// uncompressed files).
int32_t WidestSaved(int depth);

// "the widest run-length encoded image read is 16256 pixels at 32 bits and
// 21717 at 24 (uncompressed: 16383 and 21844)", for a refusal.
std::string WidestReadWords();
// "the widest image each depth can hold is 16383 pixels at 32 bits, 21844
// at 24, 30000 at 16 and 8".
std::string WidestSavedWords();

// The depth a saved RGB image of channels channels gets unless one is
// chosen: the options dialog proposes 8 bits a channel, up to 32; gray and
// indexed images are always saved at 8.
int ProposedDepth(int16_t mode, int32_t channels);
// The deepest of 32, 24 and 16 bits that holds an image cols pixels wide,
// no deeper than depth; 0 when none does.
int DeepestThatHolds(int32_t cols, int depth);

} // namespace cli
