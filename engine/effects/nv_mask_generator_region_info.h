#pragma once
// CNvMaskGeneratorRegionInfo: the mask regions of the "Region Data" parameter. Keyframed region
// data interpolates region by region when both ends have the same shapes.

#include "engine/effects/nv_fx_arbitrary_data.h"
#include "engine/foundation/nv_types.h"

enum ENvMaskRegionShape : int32_t
{
    NV_MASK_REGION_POLYGON = 0,
    NV_MASK_REGION_CUBIC_CURVE = 1,
    NV_MASK_REGION_ELLIPSE = 2,
};

struct SNvMaskRegion
{
    int32_t shapeType = NV_MASK_REGION_POLYGON;
    CNvVector<float> vertices; // x, y pairs of a polygon or a cubic curve; empty for an ellipse
    float ellipse[5] = {};     // centerX, centerY, a, b, angle
    float transform[7] = {0, 0, 1, 1, 0, 0, 0}; // anchorX, anchorY, scaleX, scaleY, rotation, tx, ty
    int32_t reserved = 0;      // 0 in interpolated regions
};

class CNvMaskGeneratorRegionInfo : public CNvFxArbitraryData
{
public:
    CNvMaskGeneratorRegionInfo() = default;
    explicit CNvMaskGeneratorRegionInfo(const CNvList<SNvMaskRegion>& regions) : m_regions(regions) {}

    bool IsEmpty() const { return m_regions.isEmpty(); }
    const CNvList<SNvMaskRegion>& Regions() const { return m_regions; }
    // Only while the object is being built: a stored region info is never changed.
    void AddRegion(const SNvMaskRegion& region) { m_regions.append(region); }

    void Interpolate(CNvFxArbitraryData* other, float f, CNvFxArbitraryData** out) override;
    const CNvList<SNvMaskRegion>* MaskRegions() const override { return &m_regions; }

protected:
    ~CNvMaskGeneratorRegionInfo() override = default;

private:
    bool Matches(const CNvMaskGeneratorRegionInfo& other) const;

    CNvList<SNvMaskRegion> m_regions;
};

// The object as a region info when it is one; null otherwise.
inline const CNvMaskGeneratorRegionInfo* NvAsMaskRegionInfo(const CNvFxArbitraryData* data)
{
    return data && data->MaskRegions() ? static_cast<const CNvMaskGeneratorRegionInfo*>(data) : nullptr;
}
