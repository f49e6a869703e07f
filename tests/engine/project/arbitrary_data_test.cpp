#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/effects/nv_mask_generator_region_info.h"
#include "engine/project/nv_storyboard3d_info.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

using vantrel::test::CapturedStderr;

namespace {

template <typename T> CNvComPtr<T> Make()
{
    return CNvComPtr<T>::Adopt(new T());
}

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
    const SNvMaskRegion& r = static_cast<CNvMaskGeneratorRegionInfo*>(out.Get())->Regions().first();
    EXPECT_EQ(r.shapeType, NV_MASK_REGION_ELLIPSE);
    EXPECT_TRUE(r.vertices.isEmpty());
    EXPECT_FLOAT_EQ(r.ellipse[2], 5.0f);
    EXPECT_FALSE(a->IsEmpty());
    EXPECT_TRUE(Make<CNvMaskGeneratorRegionInfo>()->IsEmpty());
}

TEST(MorphingInfoInterpolation, MissingTargetsCountAsZero)
{
    auto a = Make<CNvStoryboard3DMorphingInfo>();
    auto b = Make<CNvStoryboard3DMorphingInfo>();
    a->weights.insert("x", 1.0f);
    b->weights.insert("y", 1.0f);
    auto out = Interpolate(a.Get(), b.Get(), 0.5f);
    auto* mid = dynamic_cast<CNvStoryboard3DMorphingInfo*>(out.Get());
    ASSERT_NE(mid, nullptr);
    EXPECT_EQ(mid->weights, (CNvHash<CNvByteArray, float>{{"x", 0.5f}, {"y", 0.5f}}));
    EXPECT_EQ(Interpolate(a.Get(), nullptr, 0.5f).Get(), a.Get());
    EXPECT_EQ(Interpolate(a.Get(), nullptr, 1.0f).Get(), nullptr);
}

TEST(ArbitraryDataBase, StepsAtOneAndHasNoCopy)
{
    auto a = Make<CNvStoryboard3DSceneAnimInfo>();
    auto b = Make<CNvStoryboard3DSceneAnimInfo>();
    EXPECT_EQ(Interpolate(a.Get(), b.Get(), 0.999f).Get(), a.Get());
    EXPECT_EQ(Interpolate(a.Get(), b.Get(), 1.0f).Get(), b.Get());
    a->Interpolate(b.Get(), 0.5f, nullptr); // a null out pointer does nothing
    CapturedStderr captured;
    EXPECT_FALSE(a->CopyTo(b.Get()));
    EXPECT_EQ(captured.Take(), QByteArray("CNvFxArbitraryData::CopyTo() not implemented!\n"));
}

TEST(ExpressionVarCtx, CopyToReplacesTheTargetVariables)
{
    auto a = Make<CNvExpressionVarCtx>();
    auto b = Make<CNvExpressionVarCtx>();
    a->SetVariable("a", CNvVariant(int32_t(1)));
    b->SetVariable("b", CNvVariant(int32_t(2)));
    EXPECT_TRUE(a->CopyTo(a.Get()));
    EXPECT_EQ(a->GetVariables().size(), 1);
    EXPECT_FALSE(a->CopyTo(nullptr));
    EXPECT_TRUE(a->CopyTo(b.Get()));
    EXPECT_EQ(b->GetVariables().size(), 1);
    EXPECT_EQ(b->GetVariable("a").ToInt(), 1);
    b->ClearVariables();
    EXPECT_TRUE(b->GetVariables().isEmpty());
}
