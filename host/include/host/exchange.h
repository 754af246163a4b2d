// Pixel exchange between the plug-in's strip and the document: a band of
// rows is copied out of the strip after a Read Continue, or filled into it
// before a Write Continue, by the layout fields of the parameter block alone.
#pragma once

#include <cstdint>
#include <string>

#include "host/document.h"
#include "host_interface.h"

namespace host {

// Where each byte of a band lies in the strip. The byte of channel c of the
// pixel at image row y, column x is at
//   (y - top) * lineStride + (x - left) * pixelStride + position(c) * channelStride
// where position(c) is channelOrder[c] for channels 0 to 2, and 3 for a fourth
// channel (the plug-in keeps alpha at the pixel's fourth byte and never sets
// entry 3). A strip that holds channel 0 alone keeps it at the pixel's first
// byte, whatever channelStride and channelOrder say.
struct StripLayout {
    int32_t lineStride = 0;
    int32_t pixelStride = 0;
    int32_t channelStride = 0;
    int16_t channelOrder[3] = {0, 0, 0};
    int16_t firstChannel = 0;
    int16_t lastChannel = 0;

    static StripLayout From(const HostParamBlock& params);
    int64_t channelOffset(int channel) const;
};

// Image rows top..bottom-1 and columns left..right-1.
struct Band {
    int32_t top = 0;
    int32_t bottom = 0;
    int32_t left = 0;
    int32_t right = 0;

    static Band From(const HostParamBlock& params);
    int32_t height() const { return bottom - top; }
    int32_t width() const { return right - left; }
};

// Empty when the band lies inside the document and the layout names
// channels the document has; otherwise what is wrong, in words.
std::string CheckBand(const StripLayout& layout, const Band& band, const Document& document);

// The lowest and highest strip offsets the band touches (the highest plus
// one), so a caller can check they lie inside the strip buffer.
void BandExtent(const StripLayout& layout, const Band& band, int64_t& lowest, int64_t& end);

// Copies the band out of the strip into the document. Uses a fast path for
// the layouts the plug-in uses (one channel; interleaved blue, green, red with
// or without alpha; planar red, green, blue) and the general path otherwise.
// The band must have passed CheckBand.
void CopyBandFromStrip(const uint8_t* strip, const StripLayout& layout, const Band& band, Document& document);
// The same, always by the general formula.
void CopyBandFromStripGeneral(const uint8_t* strip, const StripLayout& layout, const Band& band,
                              Document& document);

// Fills the band of the strip from the document; fast paths as above.
void FillStripFromBand(uint8_t* strip, const StripLayout& layout, const Band& band, const Document& document);
void FillStripFromBandGeneral(uint8_t* strip, const StripLayout& layout, const Band& band,
                              const Document& document);

} // namespace host
