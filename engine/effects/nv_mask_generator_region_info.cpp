/*
 * Blends two sets of mask regions for a point between two keyframes. Interpolate asks Matches
 * whether the sets pair up region by region; if they do, it builds a new set by linear blending,
 * otherwise it leaves the work to the base class. Neither end is modified.
 */
#include "engine/effects/nv_mask_generator_region_info.h"

bool CNvMaskGeneratorRegionInfo::Matches(const CNvMaskGeneratorRegionInfo& other) const
{
    if (m_regions.size() != other.m_regions.size())
        return false;
    for (int i = 0; i < m_regions.size(); ++i) {
        const SNvMaskRegion& a = m_regions.at(i);
        const SNvMaskRegion& b = other.m_regions.at(i);
        // A shape type outside 0 to 2 fails the match even when both sides carry it.
        if (a.shapeType != b.shapeType || a.shapeType < 0 || a.shapeType >= 3 ||
            a.vertices.size() != b.vertices.size())
            return false;
    }
    return true;
}

void CNvMaskGeneratorRegionInfo::Interpolate(CNvFxArbitraryData* other, float f, CNvFxArbitraryData** out)
{
    if (!out)
        return;
    auto* b = dynamic_cast<CNvMaskGeneratorRegionInfo*>(other);
    if (!b || !Matches(*b)) {
        CNvFxArbitraryData::Interpolate(other, f, out);
        return;
    }
    auto* result = new CNvMaskGeneratorRegionInfo();
    result->m_regions.reserve(m_regions.size());
    for (int i = 0; i < m_regions.size(); ++i) {
        const SNvMaskRegion& ra = m_regions.at(i);
        const SNvMaskRegion& rb = b->m_regions.at(i);
        SNvMaskRegion r;
        r.shapeType = ra.shapeType;
        if (ra.shapeType == NV_MASK_REGION_ELLIPSE) {
            for (int k = 0; k < 5; ++k)
                r.ellipse[k] = (1.0f - f) * ra.ellipse[k] + f * rb.ellipse[k];
        } else {
            r.vertices.resize(ra.vertices.size());
            // Matches has checked that the vertex counts are equal, so rb stays in range. With f =
            // 0.25, a coordinate going from 0 to 8 becomes 2.
            for (int k = 0; k < ra.vertices.size(); ++k)
                r.vertices[k] = f * rb.vertices.at(k) + (1.0f - f) * ra.vertices.at(k);
        }
        // Rotation is blended as a plain number: halfway from 350 to 10 is 180, not 0.
        for (int k = 0; k < 7; ++k)
            r.transform[k] = (1.0f - f) * ra.transform[k] + f * rb.transform[k];
        r.reserved = 0;
        result->m_regions.append(r);
    }
    *out = result;
}
