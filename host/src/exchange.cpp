/*
 * Copies rectangles of samples between a Document, whose channels are interleaved, and a strip
 * with strides and a channel order of its own. StripLayout and Band are taken from a
 * HostParamBlock; CheckBand() tests them against the image and BandExtent() tells which strip
 * bytes they reach. The copy functions repeat neither test, so callers must settle both first.
 * CopyBandFromStrip() and FillStripFromBand() ask ShapeOf() whether a fast loop fits and otherwise
 * use the general ones; both ways must give the same bytes.
 */
#include "host/exchange.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
// Says only that the shuffle functions are compiled in. They are built for SSSE3 one by one and
// called only after __builtin_cpu_supports() finds it, so the rest still runs on processors
// without it.
#define HOST_BYTE_SHUFFLE 1
#endif

namespace host {

StripLayout StripLayout::From(const HostParamBlock& params)
{
    StripLayout layout;
    layout.lineStride = params.lineStride;
    layout.pixelStride = params.pixelStride;
    layout.channelStride = params.channelStride;
    // Three entries are enough: channelOffset() reorders channels 0 to 2 and takes a higher one at
    // its own number.
    for (int c = 0; c < 3; ++c)
        layout.channelOrder[c] = params.channelOrder[c];
    layout.firstChannel = params.firstChannel;
    layout.lastChannel = params.lastChannel;
    return layout;
}

int64_t StripLayout::channelOffset(int channel) const
{
    // When channel 0 is exchanged alone, its sample lies at the start of the pixel whatever the
    // order says: even with order 2, 1, 0 the offset is 0.
    if (firstChannel == 0 && lastChannel == 0)
        return 0;
    // With order 2, 1, 0 and channelStride 1, channel 0 lies at byte 2, channel 2 at byte 0 and
    // channel 3 at byte 3.
    const int64_t position = channel < 3 ? channelOrder[channel] : channel;
    return position * static_cast<int64_t>(channelStride);
}

Band Band::From(const HostParamBlock& params)
{
    return Band{params.areaTop, params.areaBottom, params.areaLeft, params.areaRight};
}

std::string CheckBand(const StripLayout& layout, const Band& band, const Document& document)
{
    // bottom and right are exclusive: in an image of 10 rows, 0 to 10 is the full height and 9 to
    // 10 the last row. An empty band is refused, which BandExtent() relies on.
    if (band.top < 0 || band.bottom > document.rows() || band.top >= band.bottom)
        return "rows " + std::to_string(band.top) + " to " + std::to_string(band.bottom) +
               " do not lie inside an image of " + std::to_string(document.rows()) + " rows";
    if (band.left < 0 || band.right > document.cols() || band.left >= band.right)
        return "columns " + std::to_string(band.left) + " to " + std::to_string(band.right) +
               " do not lie inside an image of " + std::to_string(document.cols()) + " columns";
    // lastChannel is inclusive, unlike the band's ends, so an image of three channels allows 0 to
    // 2 and no more. The general loops add the channel to a pixel's index without testing it
    // again.
    if (layout.firstChannel < 0 || layout.firstChannel > layout.lastChannel ||
        layout.lastChannel >= document.channels())
        return "channels " + std::to_string(layout.firstChannel) + " to " + std::to_string(layout.lastChannel) +
               " do not fit an image of " + std::to_string(document.channels()) + " channels";
    return {};
}

// Gives the lowest offset from the strip pointer that the band touches, and the offset just past
// the highest. Two rows of four pixels with lineStride 12, pixelStride 3 and channel offsets 0 to
// 2 give 0 and 12 + 9 + 2 + 1 = 24. With lineStride -12 they give -12 and 12, so lowest can be
// negative.
void BandExtent(const StripLayout& layout, const Band& band, int64_t& lowest, int64_t& end)
{
    // Each term of the offset runs over its own range; the extremes of the
    // sum are the sums of the extremes.
    auto span = [](int64_t count, int64_t stride, int64_t& low, int64_t& high) {
        // The last row or pixel starts count - 1 strides from the first. A negative stride puts it
        // below the start, and then it moves low instead of high.
        const int64_t last = (count - 1) * stride;
        low += std::min<int64_t>(0, last);
        high += std::max<int64_t>(0, last);
    };
    int64_t low = 0;
    int64_t high = 0;
    span(band.height(), layout.lineStride, low, high);
    span(band.width(), layout.pixelStride, low, high);
    // Starts from the first channel's offset, not from 0, so that a run without the byte at 0 does
    // not claim it. The loop visits each channel because the order may put the extreme in the
    // middle: with 0, 2, 1 it is channel 1 that lies furthest.
    int64_t channelLow = layout.channelOffset(layout.firstChannel);
    int64_t channelHigh = channelLow;
    for (int c = layout.firstChannel; c <= layout.lastChannel; ++c) {
        channelLow = std::min(channelLow, layout.channelOffset(c));
        channelHigh = std::max(channelHigh, layout.channelOffset(c));
    }
    lowest = low + channelLow;
    end = high + channelHigh + 1;
}

namespace {

// The layouts that have a loop of their own in both copy directions, and General for the rest.
enum class Shape { General, OneChannel, InterleavedBGR, InterleavedBGRA, PlanarRGB };

// Picks the loop for a layout. The fast loops move whole pixels, so they need all of the
// document's channels in the exchange; a part of them, such as channel 0 of three, must go to
// General, which leaves the other channels alone.
Shape ShapeOf(const StripLayout& layout, const Document& document)
{
    const bool reversed = layout.channelOrder[0] == 2 && layout.channelOrder[1] == 1 && layout.channelOrder[2] == 0;
    const bool straight = layout.channelOrder[0] == 0 && layout.channelOrder[1] == 1 && layout.channelOrder[2] == 2;
    if (layout.firstChannel != 0)
        return Shape::General;
    // The channel order and channelStride need no test here, since channelOffset() is 0 for
    // channel 0 alone.
    if (document.channels() == 1 && layout.lastChannel == 0 && layout.pixelStride == 1)
        return Shape::OneChannel;
    if (document.channels() == 3 && layout.lastChannel == 2 && layout.pixelStride == 3 &&
        layout.channelStride == 1 && reversed)
        return Shape::InterleavedBGR;
    if (document.channels() == 4 && layout.lastChannel == 3 && layout.pixelStride == 4 &&
        layout.channelStride == 1 && reversed)
        return Shape::InterleavedBGRA;
    // A stride of at least the image's width keeps the three planes of a row from overlapping, and
    // makes the later cast to size_t harmless, as it cannot be negative.
    if (document.channels() == 3 && layout.lastChannel == 2 && layout.pixelStride == 1 &&
        layout.channelStride >= document.cols() && straight)
        return Shape::PlanarRGB;
    return Shape::General;
}

// Pixels of three bytes (or of four, the fourth kept) with their first and
// third bytes swapped, width pixels from s to t: blue, green, red becomes
// red, green, blue and the other way round.
void SwapOuterScalar3(const uint8_t* s, uint8_t* t, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x, s += 3, t += 3) {
        t[0] = s[2];
        t[1] = s[1];
        t[2] = s[0];
    }
}

void SwapOuterScalar4(const uint8_t* s, uint8_t* t, std::size_t width)
{
    for (std::size_t x = 0; x < width; ++x, s += 4, t += 4) {
        t[0] = s[2];
        t[1] = s[1];
        t[2] = s[0];
        t[3] = s[3];
    }
}

#ifdef HOST_BYTE_SHUFFLE
// Five three-byte pixels per 16-byte step. Each store's last byte belongs to
// the next pixel and is rewritten by the next step, so steps run only while
// six or more pixels remain. Returns the pixels done.
__attribute__((target("ssse3"))) std::size_t SwapOuterShuffle3(const uint8_t* s, uint8_t* t, std::size_t width)
{
    // Each entry names the source byte for its place in the output: 2, 1, 0 turns the first pixel
    // round, 5, 4, 3 the second.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::size_t x = 0;
    // A step loads and stores 16 bytes for 15 bytes of pixels, and the sixth pixel is what keeps
    // that extra byte inside the row. With width 11, steps at 0 and 5 do ten pixels and one is
    // left to the caller.
    for (; x + 6 <= width; x += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 3 * x), _mm_shuffle_epi8(v, order));
    }
    return x;
}

// Four four-byte pixels per step.
__attribute__((target("ssse3"))) std::size_t SwapOuterShuffle4(const uint8_t* s, uint8_t* t, std::size_t width)
{
    // Entries 3, 7, 11 and 15 stand at their own places, which keeps each fourth byte. Four pixels
    // fill the 16 bytes exactly, so steps do not overlap and need no spare pixel.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 4 * x), _mm_shuffle_epi8(v, order));
    }
    return x;
}

// Three planes of width bytes (red, green, blue, plane bytes apart) to
// interleaved red, green, blue pixels: 16 pixels per step.
__attribute__((target("ssse3"))) std::size_t InterleaveShuffle(const uint8_t* s, std::size_t plane, uint8_t* t,
                                                                std::size_t width)
{
    // Byte i of each 16-byte output block takes red, green or blue of pixel
    // (16 k + i) / 3; -1 leaves the byte 0 for the other two planes to fill.
    const __m128i r0 = _mm_setr_epi8(0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1, 5);
    const __m128i g0 = _mm_setr_epi8(-1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1, -1);
    const __m128i b0 = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    // The second block begins at output byte 16 = 3 * 5 + 1, the green of pixel 5. So g1 starts
    // with 5, b1 follows with the blue of pixel 5, and r1 with the red of pixel 6.
    const __m128i r1 = _mm_setr_epi8(-1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10, -1);
    const __m128i g1 = _mm_setr_epi8(5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1, 10);
    const __m128i b1 = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, 8, -1, -1, 9, -1, -1);
    // The third block begins at byte 32 = 3 * 10 + 2, the blue of pixel 10, so b2 starts with 10
    // and the red of pixel 11 comes next.
    const __m128i r2 = _mm_setr_epi8(-1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1, -1);
    const __m128i g2 = _mm_setr_epi8(-1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15, -1);
    const __m128i b2 = _mm_setr_epi8(10, -1, -1, 11, -1, -1, 12, -1, -1, 13, -1, -1, 14, -1, -1, 15);
    std::size_t x = 0;
    for (; x + 16 <= width; x += 16, t += 48) {
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + plane + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * plane + x));
        // At each output byte one of the three masks has an index and the other two give 0, so OR
        // merges the planes without disturbing one another.
        const __m128i o0 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, r0), _mm_shuffle_epi8(g, g0)),
                                        _mm_shuffle_epi8(b, b0));
        const __m128i o1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, r1), _mm_shuffle_epi8(g, g1)),
                                        _mm_shuffle_epi8(b, b1));
        const __m128i o2 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r, r2), _mm_shuffle_epi8(g, g2)),
                                        _mm_shuffle_epi8(b, b2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t), o0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 16), o1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 32), o2);
    }
    return x;
}
#endif

void Interleave(const uint8_t* s, std::size_t plane, uint8_t* t, std::size_t width)
{
    std::size_t x = 0;
#ifdef HOST_BYTE_SHUFFLE
    if (__builtin_cpu_supports("ssse3"))
        x = InterleaveShuffle(s, plane, t, width);
#endif
    // Does what the shuffle left, or the whole row when it did not run. With width 40 the shuffle
    // stops at x = 32, and t, which the callee moved only in its own copy, has to be advanced by
    // 96 bytes here.
    for (t += 3 * x; x < width; ++x, t += 3) {
        t[0] = s[x];
        t[1] = s[plane + x];
        t[2] = s[2 * plane + x];
    }
}

void SwapOuter3(const uint8_t* s, uint8_t* t, std::size_t width)
{
    std::size_t done = 0;
#ifdef HOST_BYTE_SHUFFLE
    if (__builtin_cpu_supports("ssse3"))
        done = SwapOuterShuffle3(s, t, width);
#endif
    // Up to five pixels remain after the shuffle; without it done is 0 and the whole row is
    // swapped here.
    SwapOuterScalar3(s + 3 * done, t + 3 * done, width - done);
}

void SwapOuter4(const uint8_t* s, uint8_t* t, std::size_t width)
{
    std::size_t done = 0;
#ifdef HOST_BYTE_SHUFFLE
    if (__builtin_cpu_supports("ssse3"))
        done = SwapOuterShuffle4(s, t, width);
#endif
    // At most three pixels remain after the shuffle.
    SwapOuterScalar4(s + 4 * done, t + 4 * done, width - done);
}

// The strip row of image row y, and the first byte of its band column.
template <typename Byte>
Byte* StripRow(Byte* strip, const StripLayout& layout, const Band& band, int32_t y)
{
    // The strip starts at the band's first row, not the image's: with band.top 8 and lineStride
    // 100, row 10 is at offset 200. The product is taken in 64 bits, and a negative stride steps
    // backwards.
    return strip + static_cast<int64_t>(y - band.top) * layout.lineStride;
}

} // namespace

// Takes any strides and channel order, one sample at a time. Document channels outside
// firstChannel to lastChannel keep their values.
void CopyBandFromStripGeneral(const uint8_t* strip, const StripLayout& layout, const Band& band,
                              Document& document)
{
    const int32_t channels = document.channels();
    for (int32_t y = band.top; y < band.bottom; ++y) {
        const uint8_t* source = StripRow(strip, layout, band, y);
        uint8_t* target = document.row(y);
        for (int32_t x = band.left; x < band.right; ++x) {
            // The strip is addressed from the band's left edge but the document from the image's:
            // with left 10, column 12 is two pixel strides into the strip row and 12 whole pixels
            // into the document row.
            const uint8_t* pixel = source + static_cast<int64_t>(x - band.left) * layout.pixelStride;
            for (int c = layout.firstChannel; c <= layout.lastChannel; ++c)
                target[static_cast<std::size_t>(x) * static_cast<std::size_t>(channels) +
                       static_cast<std::size_t>(c)] = pixel[layout.channelOffset(c)];
        }
    }
}

// The same walk with source and target exchanged. Strip bytes that belong to no sample of the
// band, such as padding between rows, are not written.
void FillStripFromBandGeneral(uint8_t* strip, const StripLayout& layout, const Band& band,
                              const Document& document)
{
    const int32_t channels = document.channels();
    for (int32_t y = band.top; y < band.bottom; ++y) {
        uint8_t* target = StripRow(strip, layout, band, y);
        const uint8_t* source = document.row(y);
        for (int32_t x = band.left; x < band.right; ++x) {
            uint8_t* pixel = target + static_cast<int64_t>(x - band.left) * layout.pixelStride;
            for (int c = layout.firstChannel; c <= layout.lastChannel; ++c)
                pixel[layout.channelOffset(c)] = source[static_cast<std::size_t>(x) *
                                                            static_cast<std::size_t>(channels) +
                                                        static_cast<std::size_t>(c)];
        }
    }
}

void CopyBandFromStrip(const uint8_t* strip, const StripLayout& layout, const Band& band, Document& document)
{
    // Settled once for the band, since the layout is the same in all of its rows.
    const Shape shape = ShapeOf(layout, document);
    if (shape == Shape::General) {
        CopyBandFromStripGeneral(strip, layout, band, document);
        return;
    }
    const auto width = static_cast<std::size_t>(band.width());
    const auto left = static_cast<std::size_t>(band.left);
    for (int32_t y = band.top; y < band.bottom; ++y) {
        const uint8_t* s = StripRow(strip, layout, band, y);
        switch (shape) {
        case Shape::OneChannel:
            std::memcpy(document.row(y) + left, s, width);
            break;
        case Shape::InterleavedBGR:
            SwapOuter3(s, document.row(y) + left * 3, width);
            break;
        case Shape::InterleavedBGRA:
            SwapOuter4(s, document.row(y) + left * 4, width);
            break;
        case Shape::PlanarRGB:
            Interleave(s, static_cast<std::size_t>(layout.channelStride), document.row(y) + left * 3, width);
            break;
        // General has returned above; the case only completes the switch.
        case Shape::General:
            break;
        }
    }
}

void FillStripFromBand(uint8_t* strip, const StripLayout& layout, const Band& band, const Document& document)
{
    const Shape shape = ShapeOf(layout, document);
    if (shape == Shape::General) {
        FillStripFromBandGeneral(strip, layout, band, document);
        return;
    }
    const auto width = static_cast<std::size_t>(band.width());
    const auto left = static_cast<std::size_t>(band.left);
    for (int32_t y = band.top; y < band.bottom; ++y) {
        uint8_t* t = StripRow(strip, layout, band, y);
        switch (shape) {
        case Shape::OneChannel:
            std::memcpy(t, document.row(y) + left, width);
            break;
        case Shape::InterleavedBGR:
            SwapOuter3(document.row(y) + left * 3, t, width);
            break;
        case Shape::InterleavedBGRA:
            SwapOuter4(document.row(y) + left * 4, t, width);
            break;
        // The reverse of Interleave(), as a plain loop: with planes 100 bytes apart, pixel 2 goes
        // to t[2], t[102] and t[202].
        case Shape::PlanarRGB: {
            const auto plane = static_cast<std::size_t>(layout.channelStride);
            const uint8_t* s = document.row(y) + left * 3;
            for (std::size_t x = 0; x < width; ++x, s += 3) {
                t[x] = s[0];
                t[plane + x] = s[1];
                t[2 * plane + x] = s[2];
            }
            break;
        }
        case Shape::General:
            break;
        }
    }
}

} // namespace host
