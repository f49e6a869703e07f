/*
 * Tests how two sets of mask regions are interpolated through the arbitrary-data interface.
 * Polygons with equal vertex counts blend number by number, unequal ones step from one input to
 * the other, and ellipses blend without gaining vertices.
 */
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/foundation/nv_com_ptr.h"

#include <gtest/gtest.h>

namespace {

template <typename T> CNvComPtr<T> Make()
{
    return CNvComPtr<T>::Adopt(new T());
}

// Vertices count up from base, two numbers per point, and each transform entry equals base, so a
// blend of two such polygons is easy to work out.
SNvMaskRegion Polygon(int points, float base)
{
    SNvMaskRegion r;
    r.shapeType = NV_MASK_REGION_POLYGON;
    for (int i = 0; i < 2 * points; ++i)
        r.vertices.append(base + i);
    for (float& t : r.transform)
        t = base;
    return r;
}

// The result may be a new object or one of the inputs; either way the reference handed out is
// adopted and released with the returned pointer.
CNvComPtr<CNvFxArbitraryData> Interpolate(CNvFxArbitraryData* a, CNvFxArbitraryData* b, float f)
{
    CNvFxArbitraryData* out = nullptr;
    a->Interpolate(b, f, &out);
    return CNvComPtr<CNvFxArbitraryData>::Adopt(out);
}

} // namespace

TEST(RegionInfoInterpolation, MatchingPolygonsMoveVertexByVertex)
{
    auto a = Make<CNvMaskGeneratorRegionInfo>();
    auto b = Make<CNvMaskGeneratorRegionInfo>();
    a->AddRegion(Polygon(4, 0));
    b->AddRegion(Polygon(4, 8));
    auto out = Interpolate(a.Get(), b.Get(), 0.25f);
    auto* mid = dynamic_cast<CNvMaskGeneratorRegionInfo*>(out.Get());
    ASSERT_NE(mid, nullptr);
    ASSERT_NE(mid, a.Get());
    const SNvMaskRegion& r = mid->Regions().first();
    ASSERT_EQ(r.vertices.size(), 8);
    // Vertex i runs from i to i + 8, so a quarter of the way gives i + 2.
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(r.vertices.at(i), i + 2.0f) << i;
    EXPECT_FLOAT_EQ(r.transform[6], 2.0f);
    for (float e : r.ellipse)
        EXPECT_EQ(e, 0.0f);
    EXPECT_EQ(r.reserved, 0);
}

TEST(RegionInfoInterpolation, MismatchedShapesStep)
{
    auto a = Make<CNvMaskGeneratorRegionInfo>();
    auto b = Make<CNvMaskGeneratorRegionInfo>();
    a->AddRegion(Polygon(4, 0));
    b->AddRegion(Polygon(5, 8));
    EXPECT_EQ(Interpolate(a.Get(), b.Get(), 0.5f).Get(), a.Get());
    EXPECT_EQ(Interpolate(a.Get(), b.Get(), 1.0f).Get(), b.Get());
    // Both temporaries are gone by now, so one reference is left, the test's own.
    EXPECT_EQ(a->RefCount(), 1) << "the handed-out reference was dropped";
}

TEST(RegionInfoInterpolation, EllipsesKeepAnEmptyVertexList)
{
    auto a = Make<CNvMaskGeneratorRegionInfo>();
    auto b = Make<CNvMaskGeneratorRegionInfo>();
    SNvMaskRegion ea;
    ea.shapeType = NV_MASK_REGION_ELLIPSE;
    SNvMaskRegion eb = ea;
    eb.ellipse[2] = 10;
    a->AddRegion(ea);
    b->AddRegion(eb);
    auto out = Interpolate(a.Get(), b.Get(), 0.5f);
    // The cast relies on the blend being a region info again.
    const SNvMaskRegion& r = static_cast<CNvMaskGeneratorRegionInfo*>(out.Get())->Regions().first();
    EXPECT_EQ(r.shapeType, NV_MASK_REGION_ELLIPSE);
    EXPECT_TRUE(r.vertices.isEmpty());
    EXPECT_FLOAT_EQ(r.ellipse[2], 5.0f);
    EXPECT_FALSE(a->IsEmpty());
    EXPECT_TRUE(Make<CNvMaskGeneratorRegionInfo>()->IsEmpty());
}
