/*
 * Checks how expression variables travel between linked effect instances and how they are handed
 * out as a context. Three instances share one fixture, and each test links them as it needs.
 * Setting a variable follows the links from an instance to those below it, while removing one
 * touches a single instance. Since a set walks the whole graph, links that would lead back to
 * their start have to be refused when they are added.
 */
#include "engine/project/nv_expression_var_ctx.h"
#include "tests/engine/project/test_app_fx_desc.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

namespace {

class AppFxExpressions : public ::testing::Test
{
protected:
    // Each instance is closed before the members are destroyed, whichever links a test made.
    void TearDown() override
    {
        for (auto& i : {caption, item1, item2})
            i->Close(nullptr);
    }

    // Must stay above the instances: members are initialised in declaration order, and the three
    // below call NewInstance on it. It is also destroyed after them.
    STestFx fx;
    CNvComPtr<CNvAppFxInstance> caption = fx.NewInstance();
    CNvComPtr<CNvAppFxInstance> item1 = fx.NewInstance();
    CNvComPtr<CNvAppFxInstance> item2 = fx.NewInstance();
};

} // namespace

TEST_F(AppFxExpressions, VariablesReachLinkedInstancesButRemovalStaysLocal)
{
    ASSERT_TRUE(caption->AddLinkedInstance(item1.Get()));
    ASSERT_TRUE(item1->AddLinkedInstance(item2.Get()));
    ASSERT_TRUE(caption->AddLinkedInstance(item1.Get())) << "a second add changes nothing";

    caption->SetExpressionVariable("progress", CNvVariant(0.5));
    EXPECT_EQ(item1->GetExpressionVariable("progress").ToDouble(), 0.5);
    // item2 is two links away from caption, so the value was passed on and not just given to
    // direct neighbours.
    EXPECT_EQ(item2->GetExpressionVariable("progress").ToDouble(), 0.5);

    caption->RemoveExpressionVariable("progress");
    EXPECT_FALSE(caption->GetExpressionVariable("progress").IsValid());
    EXPECT_TRUE(item1->GetExpressionVariable("progress").IsValid());

    item1->SetExpressionVariable("local", CNvVariant(int32_t(1)));
    EXPECT_FALSE(caption->GetExpressionVariable("local").IsValid()) << "links go one way";
    // An empty name is ignored on setting, so nothing can be read back under it.
    caption->SetExpressionVariable("", CNvVariant(int32_t(1)));
    EXPECT_FALSE(caption->GetExpressionVariable("").IsValid());
}

TEST_F(AppFxExpressions, LinksThatWouldCloseACycleAreRefused)
{
    CapturedStderr captured;
    // The three refusals cover loops of one, two and three instances. The last, item2 to caption,
    // is found only by following caption through item1.
    EXPECT_FALSE(caption->AddLinkedInstance(caption.Get()));
    ASSERT_TRUE(caption->AddLinkedInstance(item1.Get()));
    ASSERT_TRUE(item1->AddLinkedInstance(item2.Get()));
    EXPECT_FALSE(item1->AddLinkedInstance(caption.Get()));
    EXPECT_FALSE(item2->AddLinkedInstance(caption.Get()));
    EXPECT_EQ(captured.Take(), QByteArray("Linking the instance would form a cycle!\n"
                                          "Linking the instance would form a cycle!\n"
                                          "Linking the instance would form a cycle!\n"));
    EXPECT_FALSE(caption->AddLinkedInstance(nullptr));
    ASSERT_TRUE(caption->AddLinkedInstance(item2.Get())) << "a second path to a node is no cycle";
    caption->SetExpressionVariable("x", CNvVariant(int32_t(2))); // would deadlock on a cycle
    EXPECT_EQ(item2->GetExpressionVariable("x").ToInt(), 2);
}

TEST_F(AppFxExpressions, ContextHoldsACopyOfTheVariables)
{
    // A non-null start value shows that the call itself writes null when the instance has no
    // variables.
    CNvExpressionVarCtx* context = reinterpret_cast<CNvExpressionVarCtx*>(0x1);
    caption->GetExpressionVarCtx(&context);
    EXPECT_EQ(context, nullptr);
    caption->SetExpressionVariable("a", CNvVariant(int32_t(1)));
    caption->GetExpressionVarCtx(&context);
    ASSERT_NE(context, nullptr);
    caption->SetExpressionVariable("a", CNvVariant(int32_t(2)));
    EXPECT_EQ(context->GetVariable("a").ToInt(), 1);
    // The context comes with a reference that the caller must release.
    context->Release();
}
