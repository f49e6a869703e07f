/*
 * Pins down who keeps whom alive between an effect descriptor, its instances and the engine
 * contexts they make. An instance holds a reference on its descriptor, makes a context on the
 * first request that asks for creation, and hands the same one out until Close. Close has to come
 * before a video instance's last reference is dropped; it releases the contexts or offers them to
 * the streaming context through a hook. The hook, the region creator and their counters are global
 * state, so tests install and reset them around their own work.
 */
#include "tests/engine/project/test_app_fx_desc.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

using namespace vantrel::test;

TEST(AppFxLifetime, InstanceKeepsItsDescriptorAlive)
{
    bool destroyed = false;
    auto fx = std::make_unique<STestFx>(0xE3, true, &destroyed);
    auto inst = fx->NewInstance();
    fx.reset(); // the registry lets go first
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(inst->GetParamInt("Amount"), 10);
    EXPECT_EQ(inst->GetDesc()->GetName(), CNvString("Test Fx"));
    inst->Close(nullptr);
    inst.Reset();
    EXPECT_TRUE(destroyed);
}

TEST(AppFxLifetime, DescriptorOutlivesInstancesDroppedFirst)
{
    bool destroyed = false;
    auto fx = std::make_unique<STestFx>(0xE3, true, &destroyed);
    auto inst = fx->NewInstance();
    inst->Close(nullptr);
    inst.Reset();
    EXPECT_FALSE(destroyed);
    // Only the reference held by fx is left, so dropping the instance gave back its own.
    EXPECT_EQ(fx->desc->RefCount(), 1);
    fx.reset();
    EXPECT_TRUE(destroyed);
}

TEST(AppFxLifetime, UnclosedVideoInstanceWarnsOnDestruction)
{
    STestFx video;
    STestFx audio(0x03, false);
    CapturedStderr captured;
    // Both instances are dropped without Close, yet one line is expected: the audio instance
    // doesn't warn.
    video.NewInstance().Reset();
    audio.NewInstance().Reset();
    EXPECT_EQ(captured.Take(),
              QByteArray("A CNvAppFxInstance object was not destroyed before destruction!\n"));
}

namespace {

int g_hookCalls = 0;
// Plays the engine's side of a handover. Returning true tells Close that the contexts were taken,
// so it must not release them itself.
bool HandOver(CNvStreamingContext*, INvEffectContext* engineContext, INvEffectContext*)
{
    ++g_hookCalls;
    return engineContext != nullptr;
}

} // namespace

TEST(AppFxEngineContext, MadeOnceOnDemandAndReleasedOnClose)
{
    STestFx fx(0xE7);
    auto inst = fx.NewInstance();
    ASSERT_TRUE(inst->HasEngineContext());
    INvEffectContext* context = nullptr;
    inst->GetEffectInstance(&context, false);
    EXPECT_EQ(context, nullptr) << "nothing made without create";
    inst->SetCreateFlag(true);
    inst->GetEffectInstance(&context, true);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->GetCreationFlag(), 1);
    INvEffectContext* again = nullptr;
    // Each successful get adds a reference for the caller, so again and context are released
    // separately although they are the same object.
    inst->GetEffectInstance(&again, true);
    EXPECT_EQ(again, context);
    again->Release();

    inst->Close(nullptr);
    // The test still holds context here, so the counter records the release made by Close and not
    // the object's destruction.
    EXPECT_EQ(fx.engine->contextReleases, 1);
    inst->GetEffectInstance(&again, true);
    EXPECT_EQ(again, nullptr) << "a closed instance makes no context";
    EXPECT_EQ(inst->GetParamInt("Amount"), 10) << "values stay readable after closing";
    context->Release();
}

TEST(AppFxEngineContext, ClosedBeforeFirstUseNeverCreates)
{
    STestFx fx(0xE7);
    auto inst = fx.NewInstance();
    inst->Close(nullptr);
    // A non-null marker that is never dereferenced shows whether the output is written: a closed
    // instance sets it to null, while an instance with no engine context leaves it alone.
    INvEffectContext* context = reinterpret_cast<INvEffectContext*>(0x1);
    inst->GetEffectInstance(&context, true);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(fx.engine->contextReleases, 0);

    STestFx plain(0xE3);
    auto noContext = plain.NewInstance();
    EXPECT_FALSE(noContext->HasEngineContext());
    context = reinterpret_cast<INvEffectContext*>(0x1);
    noContext->GetEffectInstance(&context, true);
    EXPECT_EQ(context, reinterpret_cast<INvEffectContext*>(0x1))
        << "output untouched without an engine context";
    noContext->Close(nullptr);
}

TEST(AppFxEngineContext, StreamingContextTakesTheContextsWhenItCan)
{
    g_hookCalls = 0; // counted from this test's own closes, whatever ran before
    NvSetEffectContextReleaseHook(&HandOver);
    STestFx fx(0xE7);
    auto inst = fx.NewInstance();
    INvEffectContext* context = nullptr;
    inst->GetEffectInstance(&context, true);
    ASSERT_NE(context, nullptr);
    // HandOver ignores the streaming context, so a made-up address will do.
    inst->Close(reinterpret_cast<CNvStreamingContext*>(0x10));
    EXPECT_EQ(g_hookCalls, 1);
    EXPECT_EQ(fx.engine->contextReleases, 0) << "the engine frees them on its own thread";
    inst->Close(nullptr);
    EXPECT_EQ(g_hookCalls, 1) << "closing twice does nothing";
    // Left installed, the hook would take part in the closes of later tests.
    NvSetEffectContextReleaseHook(nullptr);
    context->Release();
}

TEST(AppFxEngineContext, AudioInstancesUseTheAudioContextBitAndReleaseDirectly)
{
    STestFx videoWithoutContext(0x03, true);
    auto video = videoWithoutContext.NewInstance();
    EXPECT_FALSE(video->HasEngineContext()) << "video needs bit value 4";
    video->Close(nullptr);

    STestFx fx(0x07, false); // bit value 2 is the audio context bit
    auto inst = fx.NewInstance();
    ASSERT_TRUE(inst->HasEngineContext());
    INvEffectContext* context = nullptr;
    inst->GetEffectInstance(&context, true);
    ASSERT_NE(context, nullptr);
    NvSetEffectContextReleaseHook(&HandOver);
    // Earlier tests may have left a count, so the check compares with the value before Close and
    // doesn't expect zero.
    const int hookCallsBefore = g_hookCalls;
    inst->Close(reinterpret_cast<CNvStreamingContext*>(0x10));
    NvSetEffectContextReleaseHook(nullptr);
    EXPECT_EQ(g_hookCalls, hookCallsBefore) << "audio contexts never go to the engine";
    EXPECT_EQ(fx.engine->contextReleases, 1);
    context->Release();
}

namespace {

int g_regionReleases = 0;
int g_regionCreations = 0;
// The new context goes out with its first reference, which the caller then owns. The creator is
// installed as a plain function and can't carry state, so it counts through globals.
NvResult MakeRegionContext(INvVideoEffect*, uint8_t flag, INvEffectContext** context)
{
    ++g_regionCreations;
    auto* made = new CTestEffectContext(nullptr, &g_regionReleases);
    made->SetCreationFlag(flag);
    *context = made;
    return NV_NOERROR;
}

} // namespace

TEST(AppFxEngineContext, RegionContextComesFromTheVideoEffect)
{
    g_regionCreations = 0;
    g_regionReleases = 0;
    NvSetRegionEffectContextCreator(&MakeRegionContext);
    STestFx fx;
    auto inst = fx.NewInstance();
    auto* effect = reinterpret_cast<INvVideoEffect*>(0x20); // only handed through to the creator
    INvEffectContext* context = nullptr;
    inst->GetRegionEffectContext(nullptr, &context, true);
    EXPECT_EQ(context, nullptr) << "no video effect, nothing made";
    inst->GetRegionEffectContext(effect, &context, false);
    EXPECT_EQ(context, nullptr);
    inst->GetRegionEffectContext(effect, &context, true);
    ASSERT_NE(context, nullptr);
    INvEffectContext* again = nullptr;
    inst->GetRegionEffectContext(effect, &again, true);
    EXPECT_EQ(again, context);
    // Two requests with create set led to one creation: the second got the stored context, and the
    // calls with a null effect or without create made none.
    EXPECT_EQ(g_regionCreations, 1);
    again->Release();
    inst->Close(nullptr);
    EXPECT_EQ(g_regionReleases, 1);
    inst->GetRegionEffectContext(effect, &again, true);
    EXPECT_EQ(again, nullptr) << "closed instances make no context";
    NvSetRegionEffectContextCreator(nullptr);
    context->Release();
}
