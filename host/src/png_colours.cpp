/*
 * Keeps copies of image rows as they arrive and narrows three running facts about their pixels,
 * from which the output layout is chosen. A caller feeds take() until the rows end or it returns
 * false, calls decide() after the last row, then convert() with a buffer of rowBytes(). The
 * palette and its hash table are shared: take() fills them, decide() puts them in final order, and
 * convert() reads them, so palette indices count only after decide().
 */
#include "png_colours.h"

#include <algorithm>

namespace host {

namespace {

// Slots of the colour table: four for each palette entry at most, so that a
// look-up rarely goes past its first.
constexpr std::size_t kSlots = 1024;

// The product wraps at 32 bits and its top 10 bits pick the slot: colour 1 gives 632, colour 2
// gives 241. The shift of 22 fits 1024 slots, so it must change along with kSlots.
std::size_t SlotOf(uint32_t colour)
{
    return static_cast<std::size_t>((colour * 2654435761u) >> 22) & (kSlots - 1);
}

} // namespace

PngColourSurvey::PngColourSurvey(int32_t channels, int32_t cols, std::size_t limit)
    : channels_(channels), cols_(cols), limit_(limit), keys_(kSlots, 0), slots_(kSlots, 0)
{
}

uint32_t PngColourSurvey::colourAt(const uint8_t* p) const
{
    const uint32_t alpha = channels_ == 4 ? p[3] : 255u;
    return (alpha << 24) | (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

int PngColourSurvey::index(uint32_t colour) const
{
    // At most 256 of the 1024 slots are ever used, so the probe reaches a free one and ends.
    for (std::size_t s = SlotOf(colour);; s = (s + 1) & (kSlots - 1)) {
        // Emptiness is read from slots_, not keys_, because colour 0 (transparent black) is a
        // valid key.
        if (slots_[s] == 0)
            return -1;
        if (keys_[s] == colour)
            return slots_[s] - 1;
    }
}

// Puts colour in the palette; false when it would be the 257th.
bool PngColourSurvey::add(uint32_t colour)
{
    std::size_t s = SlotOf(colour);
    for (; slots_[s] != 0; s = (s + 1) & (kSlots - 1))
        if (keys_[s] == colour)
            return true;
    // Tested after the search, so a colour already present still succeeds when the palette is
    // full.
    if (palette_.size() == 256)
        return false;
    palette_.push_back(colour);
    keys_[s] = colour;
    slots_[s] = static_cast<uint16_t>(palette_.size());
    return true;
}

bool PngColourSurvey::take(int32_t y, const uint8_t* row)
{
    const auto bytes = static_cast<std::size_t>(cols_) * static_cast<std::size_t>(channels_);
    // Checked before anything changes, so a row over the limit leaves the survey as it was.
    if (heldBytes_ + bytes > limit_)
        return false;
    uint32_t last = 0;
    // Needed because last starts at 0, which is also a real colour.
    bool first = true;
    for (int32_t x = 0; x < cols_; ++x) {
        const uint8_t* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels_);
        const uint32_t colour = colourAt(p);
        if (!first && colour == last)
            continue;
        first = false;
        last = colour;
        if (colour >> 24 != 255) {
            opaque_ = false;
            gray_ = false;
        }
        if (gray_ && (p[0] != p[1] || p[1] != p[2]))
            gray_ = false;
        if (fewColours_ && !add(colour))
            fewColours_ = false;
        // With three channels Rgb is the layout the rows came in, so being opaque saves nothing
        // there.
        if (!gray_ && !fewColours_ && (!opaque_ || channels_ == 3))
            return false;
    }
    if (!heldRows_.empty() && y < heldRows_.back())
        inOrder_ = false;
    held_.emplace_back(row, row + bytes);
    heldRows_.push_back(y);
    heldBytes_ += bytes;
    return true;
}

PngColourSurvey::Choice PngColourSurvey::decide()
{
    if (gray_)
        return Choice::Gray;
    if (fewColours_) {
        // The palette in the order its colours first appear top-down,
        // whatever order the rows came in, so that an image gives the same
        // file from a bottom-up source as from a top-down one.
        if (!inOrder_) {
            // Sorts indices, not rows, so held() and heldRow() keep matching.
            std::vector<std::size_t> order(held_.size());
            for (std::size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::sort(order.begin(), order.end(),
                      [this](std::size_t a, std::size_t b) { return heldRows_[a] < heldRows_[b]; });
            palette_.clear();
            std::fill(slots_.begin(), slots_.end(), 0);
            for (const std::size_t i : order) {
                uint32_t last = 0;
                for (int32_t x = 0; x < cols_; ++x) {
                    const uint32_t colour = colourAt(held_[i].data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(channels_));
                    if (x > 0 && colour == last)
                        continue;
                    last = colour;
                    add(colour);
                }
            }
        }
        // Stable, so both groups keep their order of appearance: opaque A, clear B, opaque C
        // become B, A, C, with translucent_ 1.
        std::stable_partition(palette_.begin(), palette_.end(), [](uint32_t c) { return c >> 24 != 255; });
        translucent_ = static_cast<std::size_t>(
            std::count_if(palette_.begin(), palette_.end(), [](uint32_t c) { return c >> 24 != 255; }));
        // The partition moved entries, so the stored indices are rebuilt; stale keys do no harm
        // behind a zero slot.
        std::fill(slots_.begin(), slots_.end(), 0);
        for (std::size_t i = 0; i < palette_.size(); ++i) {
            std::size_t s = SlotOf(palette_[i]);
            while (slots_[s] != 0)
                s = (s + 1) & (kSlots - 1);
            keys_[s] = palette_[i];
            slots_[s] = static_cast<uint16_t>(i + 1);
        }
        return Choice::Palette;
    }
    if (channels_ == 4 && opaque_)
        return Choice::Rgb;
    return Choice::AsTheyCame;
}

std::size_t PngColourSurvey::rowBytes(Choice choice) const
{
    const auto cols = static_cast<std::size_t>(cols_);
    switch (choice) {
    case Choice::Gray:
    case Choice::Palette: return cols;
    case Choice::Rgb: return cols * 3;
    case Choice::AsTheyCame: break;
    }
    return cols * static_cast<std::size_t>(channels_);
}

void PngColourSurvey::convert(Choice choice, const uint8_t* row, uint8_t* out) const
{
    const auto step = static_cast<std::size_t>(channels_);
    const auto cols = static_cast<std::size_t>(cols_);
    switch (choice) {
    case Choice::Gray:
        for (std::size_t x = 0; x < cols; ++x)
            out[x] = row[x * step];
        break;
    case Choice::Palette: {
        uint32_t last = 0;
        uint8_t lastIndex = 0;
        for (std::size_t x = 0; x < cols; ++x) {
            const uint32_t colour = colourAt(row + x * step);
            if (x == 0 || colour != last) {
                last = colour;
                // Indices run from 0 to 255 and fit a byte, provided the colour was surveyed.
                lastIndex = static_cast<uint8_t>(index(colour));
            }
            out[x] = lastIndex;
        }
        break;
    }
    // Dropping alpha loses nothing, as decide() picks Rgb only when every alpha is 255.
    case Choice::Rgb:
        for (std::size_t x = 0; x < cols; ++x) {
            out[3 * x] = row[x * step];
            out[3 * x + 1] = row[x * step + 1];
            out[3 * x + 2] = row[x * step + 2];
        }
        break;
    case Choice::AsTheyCame:
        std::copy(row, row + cols * step, out);
        break;
    }
}

} // namespace host
