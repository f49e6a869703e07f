// The parameter and effect objects behind the parameter and effect suites: definitions and their
// refusals, through links from instances to descriptors, values from the instance's value source,
// pins, and the frame loans a plug-in takes during a render.

#include "engine/media/frames/nv_host_video_frame.h"
#include "engine/plugins/plux_host.h"
#include "engine/plugins/plux_video_effect.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace {

// The tests drive the plug-in objects through the three suites' function tables, passing handles
// and checking exact status codes, and turn to the C++ objects for pins, loan counts and reference
// counts. A shared fixture builds one descriptor with two pins; tests that need parameters define
// them on that descriptor before making instances from it. Values then flow from a value source
// through an instance's parameters, and frames flow from a pin to the caller as counted loans.
// Status 0 means success, and refusals carry different codes, so the number itself is part of what
// is tested.
const PluxPropertySuite& Props()
{
    return *PluxPropertySuiteTable();
}
const PluxParameterSuite& Params()
{
    return *PluxParameterSuiteTable();
}
const PluxEffectSuite& Effects()
{
    return *PluxEffectSuiteTable();
}

// A value source answering every parameter with fixed values and recording the time asked for.
class FixedValues : public INvPluginInstanceCallback
{
public:
    // Counts only and never deletes, so the object can live on a test's stack. The count starts at
    // 1 for the test itself, and a return to 1 shows that an instance gave back what it took.
    int32_t AddRef() override { return ++refs; }
    int32_t Release() override { return --refs; }
    // Outputs holds one pointer per component: one for Amount, four for Tint. Any other name
    // returns false and leaves the outputs untouched, but its name and time are still recorded.
    bool GetParameterValue(const CNvByteArray& name, double timeMs, void** outputs) override
    {
        lastName = name;
        lastTime = timeMs;
        if (name == "Amount") {
            *static_cast<double*>(outputs[0]) = 0.25;
            return true;
        }
        if (name == "Tint") {
            // Gives the components different values, 0.1, 0.2, 0.3 and 0.4, so a swapped or
            // repeated output would show.
            for (int i = 0; i < 4; ++i)
                *static_cast<double*>(outputs[i]) = 0.1 * (i + 1);
            return true;
        }
        return false;
    }
    int refs = 1;
    CNvByteArray lastName;
    double lastTime = -1;
};

class PluginObjectsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Adopt takes over the reference the new object starts with instead of adding one, so the
        // descriptor goes when its last holder lets go.
        descriptor = CNvComPtr<CPluxVideoEffectDescriptor>::Adopt(new CPluxVideoEffectDescriptor(&record, "t"));
        PluxHandle set = nullptr;
        ASSERT_EQ(Effects().getEffectParameterSet(descriptor->Handle(), &set), 0);
        parameterSet = set;
        PluxPropertySetHandle pins = nullptr;
        // Source is defined first and as an input (1), Output second and not (0). The pin order
        // test relies on this sequence, and the duplicate pin row on Source already being there.
        ASSERT_EQ(Effects().definePin(descriptor->Handle(), "Source", 1, &pins), 0);
        ASSERT_EQ(Effects().definePin(descriptor->Handle(), "Output", 0, &pins), 0);
    }
    CNvComPtr<CPluxVideoEffectInstance> MakeInstance(INvPluginInstanceCallback* callback = nullptr)
    {
        return CNvComPtr<CPluxVideoEffectInstance>::Adopt(new CPluxVideoEffectInstance(descriptor.Get(), 1, callback));
    }

    // Declared before the descriptor, which is built on its address: members are destroyed in
    // reverse order, so the record outlives it.
    PluxPlugin record{};
    CNvComPtr<CPluxVideoEffectDescriptor> descriptor;
    // A borrowed handle to the descriptor's own parameter set; nothing here releases it, and it is
    // good only while the descriptor lives.
    PluxHandle parameterSet = nullptr;
};

TEST_F(PluginObjectsTest, ParameterDefinitionsAndTheirRefusals)
{
    PluxPropertySetHandle p = nullptr;
    ASSERT_EQ(Params().defineParameter(parameterSet, "Progress", PluxParamDouble, &p), 0);
    struct Row
    {
        const char* what;
        int32_t status;
        int32_t expected;
    };
    // The calls run in row order while the array is being filled, before any check. The rows
    // expect 6 for a name that is empty or taken, 11 for a null argument or the type value 6, and
    // 9 for a handle of the wrong kind.
    const Row rows[] = {
        {"same name again, other type", Params().defineParameter(parameterSet, "Progress", PluxParamInt, &p), 6},
        {"empty name", Params().defineParameter(parameterSet, "", PluxParamInt, &p), 6},
        {"type 6", Params().defineParameter(parameterSet, "X", 6, &p), 11},
        {"null name", Params().defineParameter(parameterSet, nullptr, PluxParamInt, &p), 11},
        {"effect handle instead of a set", Params().defineParameter(descriptor->Handle(), "Y", PluxParamInt, &p), 9},
        {"pin named twice", Effects().definePin(descriptor->Handle(), "Source", 1, &p), 6},
        {"pin on an instance's set", Effects().definePin(parameterSet, "Z", 1, &p), 9},
        {"pin properties into null", Effects().getPinProperties(descriptor->Handle(), nullptr), 11},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.status, row.expected) << row.what;

    PluxHandle found = nullptr;
    PluxPropertySetHandle props = nullptr;
    ASSERT_EQ(Params().getParameter(parameterSet, "Progress", &found, &props), 0);
    EXPECT_EQ(CPluxObject::FromHandle(found)->Kind(), PluxKindParameterDescriptor);
    int32_t type = -1;
    Props().getInt(props, PluxPropParamType, 0, &type);
    EXPECT_EQ(type, PluxParamDouble);
    // An unknown parameter gives 3, while an unknown pin gives 11 in the pin test below; the two
    // lookups don't share a code.
    EXPECT_EQ(Params().getParameter(parameterSet, "Missing", &found, &props), 3);
    // Only Progress may be left: a refused definition must add nothing to the set. With one
    // parameter the sole valid index is 0, so index 1 yields null.
    EXPECT_EQ(descriptor->ParameterSet()->GetParameterCount(), 1);
    EXPECT_EQ(descriptor->ParameterSet()->GetParameter(1), nullptr);
}

TEST_F(PluginObjectsTest, InstancesReadDescriptorValuesThroughAndKeepTheirOwnLabels)
{
    PluxPropertySetHandle count = nullptr;
    PluxPropertySetHandle colour = nullptr;
    ASSERT_EQ(Params().defineParameter(parameterSet, "Count", PluxParamInt, &count), 0);
    ASSERT_EQ(Params().defineParameter(parameterSet, "Tint", PluxParamColour, &colour), 0);
    // Set on the descriptor before the instances exist, this is the label both of them should show
    // until one sets its own.
    Props().setString(count, PluxPropLabel, 0, "How many");
    CNvComPtr<CPluxVideoEffectInstance> a = MakeInstance();
    CNvComPtr<CPluxVideoEffectInstance> b = MakeInstance();

    PluxHandle set = nullptr;
    Effects().getEffectParameterSet(a->Handle(), &set);
    PluxHandle parameter = nullptr;
    PluxPropertySetHandle props = nullptr;
    ASSERT_EQ(Params().getParameter(set, "Count", &parameter, &props), 0);
    EXPECT_EQ(CPluxObject::FromHandle(parameter)->Kind(), PluxKindParameterInstance);
    int32_t min = 0;
    EXPECT_EQ(Props().getInt(props, PluxPropParamMin, 0, &min), 0);
    // No minimum was defined, so this is the default of an integer parameter, read through the
    // instance. The variable started at 0, so a read that wrote nothing would fail here.
    EXPECT_EQ(min, INT_MIN);
    const char* text = nullptr;
    Props().getString(props, PluxPropName, 0, &text);
    EXPECT_STREQ(text, "Count");
    Props().getString(props, PluxPropLabel, 0, &text);
    EXPECT_STREQ(text, "How many");
    // Read-only on the instance, read through from the descriptor.
    EXPECT_EQ(Props().setInt(props, PluxPropParamMin, 0, 5), 3);
    // Unlike the minimum, the label can be written on an instance. The write must stay there: the
    // reads below expect the old text from the other instance and from the descriptor.
    ASSERT_EQ(Props().setString(props, PluxPropLabel, 0, "Mine"), 0);

    PluxHandle bSet = nullptr;
    Effects().getEffectParameterSet(b->Handle(), &bSet);
    PluxPropertySetHandle bProps = nullptr;
    Params().getParameter(bSet, "Count", &parameter, &bProps);
    Props().getString(bProps, PluxPropLabel, 0, &text);
    EXPECT_STREQ(text, "How many");
    Props().getString(count, PluxPropLabel, 0, &text);
    EXPECT_STREQ(text, "How many");

    // A colour's maximum defaults to four ones; a fifth value is past its count.
    double max[5] = {};
    EXPECT_EQ(Props().getDoubleArray(colour, PluxPropParamMax, 4, max), 0);
    EXPECT_EQ(max[3], 1.0);
    // Capturing has to begin before the refused call, because its message goes to stderr during
    // that call.
    vantrel::test::CapturedStderr err;
    EXPECT_EQ(Props().getDoubleArray(colour, PluxPropParamMax, 5, max), 10);
    EXPECT_TRUE(err.Take().contains("Get property 5004 array: value count out of range!"));
}

TEST_F(PluginObjectsTest, ParameterValuesComeFromTheValueSourceAtTheCurrentTime)
{
    PluxPropertySetHandle p = nullptr;
    Params().defineParameter(parameterSet, "Amount", PluxParamDouble, &p);
    Params().defineParameter(parameterSet, "Tint", PluxParamColour, &p);
    Params().defineParameter(parameterSet, "Other", PluxParamInt, &p);
    FixedValues values;
    CNvComPtr<CPluxVideoEffectInstance> instance = MakeInstance(&values);
    // The time is set on the instance and not passed with each read; the value source must be
    // asked for exactly 12.5.
    instance->SetCurrentTime(12.5);
    PluxHandle set = nullptr;
    Effects().getEffectParameterSet(instance->Handle(), &set);
    PluxHandle amount = nullptr;
    PluxHandle tint = nullptr;
    PluxHandle other = nullptr;
    Params().getParameter(set, "Amount", &amount, nullptr);
    Params().getParameter(set, "Tint", &tint, nullptr);
    Params().getParameter(set, "Other", &other, nullptr);

    double d = 0;
    EXPECT_EQ(Params().getParameterValue(amount, &d), 0);
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(values.lastTime, 12.5);
    double r = 0, g = 0, b = 0, a = 0;
    EXPECT_EQ(Params().getParameterValue(tint, &r, &g, &b, &a), 0);
    EXPECT_DOUBLE_EQ(a, 0.4);
    // One null output among the four fails the whole read with 1. The cast gives the argument the
    // pointer type of the other outputs, which a bare nullptr would not have in a variable
    // argument list.
    EXPECT_EQ(Params().getParameterValue(tint, &r, &g, &b, static_cast<double*>(nullptr)), 1);
    int32_t i = 0;
    // The source returns false for this name, and the caller sees that as status 1.
    EXPECT_EQ(Params().getParameterValue(other, &i), 1);
    PluxHandle descriptorParameter = nullptr;
    Params().getParameter(parameterSet, "Amount", &descriptorParameter, nullptr);
    // The descriptor's parameter is a definition with no instance behind it, so asking it for a
    // value is refused as a wrong handle (9), not as a missing value (1).
    EXPECT_EQ(Params().getParameterValue(descriptorParameter, &d), 9);

    CNvComPtr<CPluxVideoEffectInstance> silent = MakeInstance();
    Effects().getEffectParameterSet(silent->Handle(), &set);
    Params().getParameter(set, "Amount", &amount, nullptr);
    // An instance without a value source answers 1, the same as one whose source declines.
    EXPECT_EQ(Params().getParameterValue(amount, &d), 1);
    // Dropping the instance must release each reference it took on the source, bringing the count
    // back to the 1 it started with.
    instance.Reset();
    EXPECT_EQ(values.refs, 1);
}

TEST_F(PluginObjectsTest, InstancesGetPinsInDescriptorOrder)
{
    CNvComPtr<CPluxVideoEffectInstance> instance = MakeInstance();
    ASSERT_EQ(instance->Pins().size(), 2u);
    EXPECT_EQ(instance->Pins()[0]->Descriptor()->Name(), "Source");
    EXPECT_EQ(instance->Pins()[1]->Descriptor()->Name(), "Output");
    PluxHandle pin = nullptr;
    PluxPropertySetHandle props = nullptr;
    ASSERT_EQ(Effects().getPin(instance->Handle(), "Source", &pin, &props), 0);
    // Starts at 0 because Source should read 1; a read that wrote nothing would be caught.
    int32_t input = 0;
    Props().getInt(props, PluxPropPinIsInput, 0, &input);
    EXPECT_EQ(input, 1);
    EXPECT_EQ(Effects().getPin(instance->Handle(), "Nope", &pin, &props), 11);
    EXPECT_EQ(Effects().getPin(nullptr, "Source", &pin, &props), 9);
}

TEST_F(PluginObjectsTest, LoansCountUpAndDownAndLeaksAreReportedOnce)
{
    CNvComPtr<CPluxVideoEffectInstance> instance = MakeInstance();
    CPluxVideoEffectPinInstance* source = instance->FindPin("Source");
    // The local pointer keeps the frame alive through the whole test, so it can still be inspected
    // after its loans have been returned or written off.
    CNvComPtr<CPluxVideoFrame> frame =
        CNvComPtr<CPluxVideoFrame>::Adopt(new CPluxVideoFrame(source, nullptr, 1));
    source->SetFrame(frame.Get());
    PluxPropertySetHandle first = nullptr;
    PluxPropertySetHandle second = nullptr;
    vantrel::test::CapturedStderr err;
    ASSERT_EQ(Effects().getPinFrame(source->Handle(), &first), 0);
    EXPECT_EQ(instance->LoanCount(frame.Get()), 1);
    // Lending the same frame again raises its count to 2 instead of replacing the first loan, so
    // it takes two releases to reach 0.
    ASSERT_EQ(Effects().getPinFrame(source->Handle(), &second), 0);
    EXPECT_EQ(instance->LoanCount(frame.Get()), 2);
    EXPECT_EQ(Effects().releaseFrame(first), 0);
    EXPECT_EQ(instance->LoanCount(frame.Get()), 1);
    EXPECT_EQ(Effects().releaseFrame(second), 0);
    EXPECT_EQ(instance->LoanCount(frame.Get()), 0);
    // With every loan returned there is nothing to write off, so this call must stay silent.
    instance->ReleaseLeakedPinFrames();
    EXPECT_FALSE(err.Take().contains("Pin video frame leaked!"));

    // Given back once too often: a warning, and no reference lost.
    EXPECT_EQ(Effects().releaseFrame(first), 0);
    EXPECT_TRUE(err.Take().contains("Try to unregister a non-exist pin video frame!"));

    // The instance's own count, read by taking and dropping one more reference.
    auto references = [&] {
        const int32_t count = instance->AddRef();
        instance->Release();
        return count - 1;
    };
    // The baseline is taken with no loans out. Each loan holds one reference on the instance, so
    // two loans must read as this value plus 2.
    const int32_t unlent = references();
    ASSERT_EQ(Effects().getPinFrame(source->Handle(), &first), 0);
    ASSERT_EQ(Effects().getPinFrame(source->Handle(), &second), 0);
    EXPECT_EQ(references(), unlent + 2);
    instance->ReleaseLeakedPinFrames();
    // Take must also clear the captured text: the last leak check below expects the same message
    // to be absent, which would fail if this one were still in the buffer.
    EXPECT_TRUE(err.Take().contains("Pin video frame leaked!"));
    EXPECT_EQ(instance->LoanCount(frame.Get()), 0);
    // Written off: the loans' references on the instance are given back, the frame forgets its pin,
    // and a late release changes nothing.
    EXPECT_EQ(references(), unlent);
    EXPECT_EQ(frame->Pin(), nullptr);
    EXPECT_EQ(Effects().releaseFrame(first), 0);
    EXPECT_EQ(references(), unlent);
    instance->ReleaseLeakedPinFrames();
    EXPECT_FALSE(err.Take().contains("Pin video frame leaked!"));

    // A pin's own set is not a frame.
    EXPECT_EQ(Effects().releaseFrame(source->Properties()->Handle()), 9);
    EXPECT_TRUE(err.Take().contains("Try to release a non video frame object!"));
    PluxPropertySetHandle none = nullptr;
    // No frame was set on Output, so there is nothing to lend: the status is 1 and the result
    // stays null.
    EXPECT_EQ(Effects().getPinFrame(instance->FindPin("Output")->Handle(), &none), 1);
    EXPECT_EQ(none, nullptr);
    source->SetFrame(nullptr);
}

// A loan given back after the engine dropped the instance and cleared the pin must find both alive.
TEST_F(PluginObjectsTest, ALoanKeepsItsInstanceAlive)
{
    CNvComPtr<CPluxVideoEffectInstance> instance = MakeInstance();
    CPluxVideoEffectPinInstance* source = instance->FindPin("Source");
    // The temporary pointer lets go at the end of this statement, so from here the pin's own
    // reference is what keeps the frame alive.
    source->SetFrame(CNvComPtr<CPluxVideoFrame>::Adopt(new CPluxVideoFrame(source, nullptr, 1)).Get());
    PluxPropertySetHandle lent = nullptr;
    ASSERT_EQ(Effects().getPinFrame(source->Handle(), &lent), 0);
    source->SetFrame(nullptr);
    // A plain pointer that holds no reference. After the reset below it is valid only because the
    // loan keeps the instance alive, and it must not be used once the frame is released.
    CPluxVideoEffectInstance* raw = instance.Get();
    instance.Reset();
    // Goes from the lent handle to its property set and from there to the owning frame, since the
    // test kept no pointer to the frame.
    EXPECT_EQ(raw->LoanCount(static_cast<CPluxVideoFrame*>(CPluxPropertySet::FromHandle(lent)->Owner())), 1);
    EXPECT_EQ(Effects().releaseFrame(lent), 0);
    // Both are gone now: the handle is no longer a live set.
    EXPECT_EQ(CPluxPropertySet::FromHandle(lent), nullptr);
}

} // namespace

// What a plug-in reads of a frame in host memory: the format code, one data pointer and pitch per
// plane, the aspect and proxy rationals, and the bounds of the image around its centre (y up), so
// that a frame placed off the origin is seen where it is.
TEST_F(PluginObjectsTest, HostFramesShowFormatPlanesAndBoundsAroundTheirCentre)
{
    CNvComPtr<CPluxVideoEffectInstance> instance = MakeInstance();
    CPluxVideoEffectPinInstance* source = instance->FindPin("Source");
    CNvComPtr<CNvHostVideoFrameAllocator> allocator =
        CNvComPtr<CNvHostVideoFrameAllocator>::Adopt(new CNvHostVideoFrameAllocator(0));
    struct Case
    {
        int32_t format, width, height, centreX, centreY;
        int32_t code, planes;
        int32_t bounds[4]; // left, bottom, right, top
    };
    // Bounds are centre plus or minus half the size, with y pointing up. For 64x36 at (10, -6), x
    // runs from 10-32=-22 to 10+32=42 and y from -6-18=-24 to -6+18=12. Odd sizes show the
    // rounding: for 5x3 at (-7, 4), left is -7-2=-9 and right -9+5=-4, while top is 4+1=5 and
    // bottom 5-3=2, so the halves round down from the left and top edges.
    const Case cases[] = {
        {NV_PIXFMT_YUV420P, 64, 36, 0, 0, 4, 3, {-32, -18, 32, 18}},
        {NV_PIXFMT_NV12, 64, 36, 10, -6, 5, 2, {-22, -24, 42, 12}},
        {NV_PIXFMT_GRAY8, 5, 3, -7, 4, 7, 1, {-9, 2, -4, 5}},
        {NV_PIXFMT_RGB24, 8, 8, 0, 0, 2, 1, {-4, -4, 4, 4}},
    };
    for (const Case& c : cases) {
        // The cases share the same checks, so the format number is added to failure messages to
        // tell which case failed.
        SCOPED_TRACE(c.format);
        const SNvImagePosition position{c.width, c.height, c.centreX, c.centreY};
        const SNvRational aspect{4, 3}, proxy{1, 2};
        CNvComPtr<INvVideoFrame> engineFrame;
        ASSERT_EQ(allocator->AllocateVideoFrame(c.format, &position, &aspect, &proxy, 0,
                                                engineFrame.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        CNvComPtr<CPluxVideoFrame> frame =
            CNvComPtr<CPluxVideoFrame>::Adopt(new CPluxVideoFrame(source, engineFrame.Get(), 1));
        const PluxPropertySetHandle set = frame->Properties()->Handle();
        // Starts at -1 because the first expected value is 0, which an unwritten variable must not
        // match.
        int32_t value = -1;
        EXPECT_EQ(Props().getInt(set, PluxPropFrameMemory, 0, &value), 0);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(Props().getInt(set, PluxPropFramePixelFormat, 0, &value), 0);
        EXPECT_EQ(value, c.code);
        int32_t pair[2] = {};
        EXPECT_EQ(Props().getIntArray(set, PluxPropFramePixelAspect, 2, pair), 0);
        EXPECT_EQ(pair[0], 4);
        EXPECT_EQ(pair[1], 3);
        // Reuses the pair that still holds 4 and 3; the proxy is 1/2, so stale or swapped values
        // would fail.
        EXPECT_EQ(Props().getIntArray(set, PluxPropFrameProxyScale, 2, pair), 0);
        EXPECT_EQ(pair[0], 1);
        EXPECT_EQ(pair[1], 2);
        int32_t bounds[4] = {};
        EXPECT_EQ(Props().getIntArray(set, PluxPropFrameBounds, 4, bounds), 0);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(bounds[i], c.bounds[i]) << "bound " << i;
        // The engine frame's own planes are the reference. The pointers must be equal, not just
        // the contents, so the plug-in sees the engine's memory and not a copy.
        SNvVideoFramePlanes planes{};
        ASSERT_EQ(engineFrame->GetPlanes(&planes), NV_NOERROR);
        int32_t count = -1;
        EXPECT_EQ(Props().getCount(set, PluxPropFramePlanes, &count), 0);
        EXPECT_EQ(count, c.planes);
        EXPECT_EQ(Props().getCount(set, PluxPropFramePitches, &count), 0);
        EXPECT_EQ(count, c.planes);
        for (int32_t i = 0; i < c.planes; ++i) {
            void* data = nullptr;
            EXPECT_EQ(Props().getPointer(set, PluxPropFramePlanes, i, &data), 0);
            EXPECT_EQ(data, planes.planes[i]) << "plane " << i;
            EXPECT_EQ(Props().getInt(set, PluxPropFramePitches, i, &value), 0);
            EXPECT_EQ(value, planes.pitches[i]) << "plane " << i;
        }
        // No texture on a host frame.
        EXPECT_EQ(Props().getCount(set, PluxPropFrameTexture, &count), 0);
        // The property has a count of 0, yet reading index 0 succeeds and gives 0. The variable
        // last held a pitch, so the zero comes from this read.
        EXPECT_EQ(Props().getInt(set, PluxPropFrameTexture, 0, &value), 0);
        EXPECT_EQ(value, 0);
    }
}
