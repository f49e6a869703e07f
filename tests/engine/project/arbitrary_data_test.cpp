/*
 * Checks the reference-counted data objects that a parameter can carry when its value isn't a
 * plain number or string. The base behaviour steps from the first object to the second at fraction
 * 1, morphing weights are blended instead, and expression variables can be copied. The helpers
 * adopt the raw references, so each object is released when its pointer goes out of scope.
 */
#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_expression_var_ctx.h"
#include "engine/project/nv_storyboard3d_info.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

using vantrel::test::CapturedStderr;

namespace {

template <typename T> CNvComPtr<T> Make()
{
    return CNvComPtr<T>::Adopt(new T());
}

CNvComPtr<CNvFxArbitraryData> Interpolate(CNvFxArbitraryData* a, CNvFxArbitraryData* b, float f)
{
    CNvFxArbitraryData* out = nullptr;
    a->Interpolate(b, f, &out);
    return CNvComPtr<CNvFxArbitraryData>::Adopt(out);
}

} // namespace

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
    // With no second object there is nothing to blend, so the result is a itself and then null
    // once the fraction reaches 1.
    EXPECT_EQ(Interpolate(a.Get(), nullptr, 0.5f).Get(), a.Get());
    EXPECT_EQ(Interpolate(a.Get(), nullptr, 1.0f).Get(), nullptr);
}

TEST(ArbitraryDataBase, StepsAtOneAndHasNoCopy)
{
    auto a = Make<CNvStoryboard3DSceneAnimInfo>();
    auto b = Make<CNvStoryboard3DSceneAnimInfo>();
    // Pointers are compared, not contents: the base hands back one of the two objects and not a
    // new one.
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
    // Copying an object onto itself must not clear the variables first, or the one entry would be
    // lost.
    EXPECT_TRUE(a->CopyTo(a.Get()));
    EXPECT_EQ(a->GetVariables().size(), 1);
    EXPECT_FALSE(a->CopyTo(nullptr));
    EXPECT_TRUE(a->CopyTo(b.Get()));
    EXPECT_EQ(b->GetVariables().size(), 1);
    EXPECT_EQ(b->GetVariable("a").ToInt(), 1);
    b->ClearVariables();
    EXPECT_TRUE(b->GetVariables().isEmpty());
}
