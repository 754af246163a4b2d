// What both bindings say alike in GIMP's own types, which GIMP 2.10 and
// GIMP 3 share (libgimpbase): image kinds, statuses, parasites. Included by
// the bindings after <libgimp/gimp.h>; the core itself sees no GIMP type.
#pragma once

#include <libgimp/gimp.h>

#include <vector>

#include "adapter.h"

namespace gimpfront {

inline ImageKind KindOf(GimpImageType type)
{
    switch (type) {
    case GIMP_GRAY_IMAGE:
        return ImageKind::Gray;
    case GIMP_GRAYA_IMAGE:
        return ImageKind::GrayAlpha;
    case GIMP_INDEXED_IMAGE:
        return ImageKind::Indexed;
    case GIMP_INDEXEDA_IMAGE:
        return ImageKind::IndexedAlpha;
    case GIMP_RGBA_IMAGE:
        return ImageKind::RgbAlpha;
    case GIMP_RGB_IMAGE:
        break;
    }
    return ImageKind::Rgb;
}

// The image and layer a load makes for a kind, and the format the layer's
// samples are written in (an indexed layer's is its own palette format,
// which only the layer can give: null here).
struct GimpShape {
    GimpImageBaseType base = GIMP_RGB;
    GimpImageType type = GIMP_RGB_IMAGE;
    const Babl* format = nullptr;
};

inline GimpShape ShapeFor(ImageKind kind)
{
    switch (kind) {
    case ImageKind::Gray:
        return {GIMP_GRAY, GIMP_GRAY_IMAGE, babl_format("Y' u8")};
    case ImageKind::Indexed:
        return {GIMP_INDEXED, GIMP_INDEXED_IMAGE, nullptr};
    case ImageKind::RgbAlpha:
        return {GIMP_RGB, GIMP_RGBA_IMAGE, babl_format("R'G'B'A u8")};
    default:
        break;
    }
    return {GIMP_RGB, GIMP_RGB_IMAGE, babl_format("R'G'B' u8")};
}

inline RunMode RunModeOf(GimpRunMode mode)
{
    switch (mode) {
    case GIMP_RUN_NONINTERACTIVE:
        return RunMode::NonInteractive;
    case GIMP_RUN_WITH_LAST_VALS:
        return RunMode::LastValues;
    case GIMP_RUN_INTERACTIVE:
        break;
    }
    return RunMode::Interactive;
}

inline GimpPDBStatusType StatusOf(Status status)
{
    switch (status) {
    case Status::Success:
        return GIMP_PDB_SUCCESS;
    case Status::CallingError:
        return GIMP_PDB_CALLING_ERROR;
    case Status::Cancel:
        return GIMP_PDB_CANCEL;
    case Status::ExecutionError:
        break;
    }
    return GIMP_PDB_EXECUTION_ERROR;
}

// A persistent parasite with these bytes, for gimp_image_attach_parasite;
// the caller frees it with gimp_parasite_free.
inline GimpParasite* NewParasite(const char* name, const std::vector<uint8_t>& bytes)
{
    return gimp_parasite_new(name, GIMP_PARASITE_PERSISTENT, static_cast<guint32>(bytes.size()), bytes.data());
}

// One that XCF files do not keep: it lives as long as the image is open.
inline GimpParasite* NewTemporaryParasite(const char* name, const std::vector<uint8_t>& bytes)
{
    return gimp_parasite_new(name, 0, static_cast<guint32>(bytes.size()), bytes.data());
}

// The GEGL buffer of the layer a load fills: dropping it flushes the
// written tiles to GIMP.
class LayerBuffer {
public:
    LayerBuffer() = default;
    LayerBuffer(const LayerBuffer&) = delete;
    LayerBuffer& operator=(const LayerBuffer&) = delete;
    ~LayerBuffer() { release(); }
    GeglBuffer* take(GeglBuffer* buffer)
    {
        release();
        buffer_ = buffer;
        return buffer_;
    }
    GeglBuffer* get() const { return buffer_; }
    void release()
    {
        if (buffer_ != nullptr)
            g_object_unref(buffer_);
        buffer_ = nullptr;
    }

private:
    GeglBuffer* buffer_ = nullptr;
};

} // namespace gimpfront
