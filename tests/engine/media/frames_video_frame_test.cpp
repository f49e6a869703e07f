/*
 * Checks the state that video frames share whatever their storage: default values, interface
 * queries, named properties, attached objects and reference counts. BareFrame shows the base class
 * alone, while MakeHostFrame supplies real host frames for the other tests. CountedObject makes
 * ownership visible, since its count rises and falls as a frame stores, hands out and drops it.
 * The last test runs the same calls from several threads on one frame and then checks that the
 * counts balance.
 */
#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_host_video_frame.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace {

// A counted object that reports how many references it holds.
class CountedObject : public CNvLightUnknown, public INvUnknown
{
public:
    NV_DECLARE_IUNKNOWN
};

// A frame with everything at the base defaults (what concrete frames start from).
class BareFrame : public CNvBaseVideoFrame
{
public:
    // Reports success without writing planes, which is enough for a test that only reads the base
    // state.
    NvResult GetPlanes(SNvVideoFramePlanes* out) override { return out ? NV_NOERROR : NV_E_NULL_POINTER; }
    CZebTexture* GetTexture() override { return nullptr; }
};

// The allocator is released when this returns, so the frame has to remain valid without the caller
// holding its allocator.
CNvComPtr<INvVideoFrame> MakeHostFrame(int32_t format, int32_t w, int32_t h)
{
    CNvComPtr<INvVideoFrameAllocator> allocator;
    EXPECT_EQ(NvCreateHostVideoFrameAllocator(0, allocator.ReleaseAndGetAddressOf()), NV_NOERROR);
    const SNvImagePosition position = {w, h, 0, 0};
    const SNvRational one = {1, 1};
    CNvComPtr<INvVideoFrame> frame;
    EXPECT_EQ(allocator->AllocateVideoFrame(format, &position, &one, &one, 0, frame.ReleaseAndGetAddressOf()),
              NV_NOERROR);
    return frame;
}

} // namespace

TEST(FramesBaseVideoFrame, NewFrameHasTheDefaults)
{
    CNvComPtr<INvVideoFrame> frame = CNvComPtr<INvVideoFrame>::Adopt(new BareFrame);
    // -1 marks a format and a memory location that nobody has set yet.
    EXPECT_EQ(frame->GetPixelFormat(), -1);
    EXPECT_EQ(frame->GetMemoryLocation(), -1);
    // Starts from ones, and the ratios below from zeros, so the defaults only match if the getters
    // really write them.
    SNvImagePosition position = {1, 1, 1, 1};
    ASSERT_EQ(frame->GetImagePosition(&position), NV_NOERROR);
    EXPECT_EQ(position, (SNvImagePosition{0, 0, 0, 0}));
    SNvRational par = {0, 0}, proxy = {0, 0};
    ASSERT_EQ(frame->GetPixelAspectRatio(&par), NV_NOERROR);
    ASSERT_EQ(frame->GetProxyScale(&proxy), NV_NOERROR);
    EXPECT_EQ(par.num, 1);
    EXPECT_EQ(par.den, 1);
    EXPECT_EQ(proxy.num, 1);
    EXPECT_EQ(proxy.den, 1);
    EXPECT_EQ(frame->GetDisplayRotation(), 0);
    // The unset stream time is the smallest 64-bit value, which keeps it distinct from a real time
    // of 0.
    EXPECT_EQ(frame->GetStreamTime(), INT64_MIN);
    EXPECT_EQ(frame->GetTimeValue2(), 0);

    EXPECT_EQ(frame->GetImagePosition(nullptr), NV_E_NULL_POINTER);
    EXPECT_EQ(frame->GetPixelAspectRatio(nullptr), NV_E_NULL_POINTER);
    EXPECT_EQ(frame->GetProxyScale(nullptr), NV_E_NULL_POINTER);

    frame->SetDisplayRotation(3);
    frame->SetStreamTime(40000);
    frame->SetTimeValue2(-7);
    EXPECT_EQ(frame->GetDisplayRotation(), 3);
    EXPECT_EQ(frame->GetStreamTime(), 40000);
    EXPECT_EQ(frame->GetTimeValue2(), -7);
}

TEST(FramesBaseVideoFrame, QueryInterfaceAnswersTheFrameAndIUnknownOnly)
{
    CNvComPtr<INvVideoFrame> frame = MakeHostFrame(NV_PIXFMT_RGBA, 4, 4);
    void* face = nullptr;
    ASSERT_EQ(frame->QueryInterface(IID_INvVideoFrame, &face), NV_NOERROR);
    EXPECT_EQ(face, frame.Get());
    // QueryInterface gave out a reference of its own, which must be returned in addition to the
    // one the smart pointer holds.
    static_cast<INvVideoFrame*>(face)->Release();
    ASSERT_EQ(frame->QueryInterface(IID_IUnknown, &face), NV_NOERROR);
    // The IUnknown answer is the non-delegating interface, so its reference has to go back through
    // NonDelegatingRelease; treating the pointer as an INvVideoFrame would call through the wrong
    // interface.
    static_cast<INvNonDelegatingUnknown*>(face)->NonDelegatingRelease();
    EXPECT_EQ(frame->QueryInterface(IID_INvVideoFrameAllocator, &face), NV_E_NO_INTERFACE);
    // The pointer still held the previous answer, so a failed query has to clear it.
    EXPECT_EQ(face, nullptr);
}

TEST(FramesBaseVideoFrame, PropertiesKeepTheLastValueAndDistinguishPrefixes)
{
    CNvComPtr<INvVideoFrame> frame = MakeHostFrame(NV_PIXFMT_RGBA, 2, 2);
    // An absent name and a null name both give an invalid variant, whose type is -1, instead of an
    // error.
    EXPECT_EQ(frame->GetProperty("never-set").Type(), -1);
    EXPECT_EQ(frame->GetProperty(nullptr).Type(), -1);
    frame->SetProperty(nullptr, CNvVariant(1)); // ignored

    // The longer name is stored between two writes to its prefix, so a lookup that compares only
    // the first characters would mix up the values 2 and 3.
    frame->SetProperty("ab", CNvVariant(1));
    frame->SetProperty("abc", CNvVariant(2));
    frame->SetProperty("ab", CNvVariant(3));
    EXPECT_EQ(frame->GetProperty("ab").ToInt(), 3);
    EXPECT_EQ(frame->GetProperty("abc").ToInt(), 2);
    EXPECT_EQ(frame->GetProperty("a").Type(), -1);

    // There is no removal: an invalid variant is stored as such.
    frame->SetProperty("ab", CNvVariant());
    EXPECT_FALSE(frame->GetProperty("ab").IsValid());
    EXPECT_EQ(frame->GetProperty("abc").ToInt(), 2);

    // Names are copied: the caller's buffer may change afterwards.
    char name[] = "full-range-yuv";
    frame->SetProperty(name, CNvVariant(true));
    name[0] = 'x';
    EXPECT_TRUE(frame->GetProperty("full-range-yuv").ToBool());
}

TEST(FramesBaseVideoFrame, AttachedObjectsHoldExactlyOneReference)
{
    const SNvGuid key = NV_FRAME_OBJECT_SOURCE_HOST_FRAME;
    CNvComPtr<CountedObject> object = CNvComPtr<CountedObject>::Adopt(new CountedObject);
    ASSERT_EQ(object->RefCount(), 1);
    {
        CNvComPtr<INvVideoFrame> frame = MakeHostFrame(NV_PIXFMT_GRAY8, 2, 2);
        // A non-null marker: a failed lookup must replace it with null.
        INvUnknown* got = reinterpret_cast<INvUnknown*>(0x1);
        EXPECT_EQ(frame->GetObject(key, &got), NV_E_NOT_FOUND);
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(frame->GetObject(key, nullptr), NV_E_NULL_POINTER);

        // Clearing an absent key changes nothing.
        EXPECT_EQ(frame->SetObject(key, nullptr), NV_NOERROR);
        EXPECT_EQ(frame->GetObject(key, &got), NV_E_NOT_FOUND);

        EXPECT_EQ(frame->SetObject(key, object.Get()), NV_NOERROR);
        EXPECT_EQ(object->RefCount(), 2);
        // Storing the same object again gains one reference and drops one, so the count stays at
        // 2.
        EXPECT_EQ(frame->SetObject(key, object.Get()), NV_NOERROR); // replacing with itself
        EXPECT_EQ(object->RefCount(), 2);
        ASSERT_EQ(frame->GetObject(key, &got), NV_NOERROR);
        EXPECT_EQ(got, static_cast<INvUnknown*>(object.Get()));
        // GetObject gives the caller a reference: ours, the frame's and this one make 3. The
        // caller has to release it.
        EXPECT_EQ(object->RefCount(), 3);
        got->Release();

        EXPECT_EQ(frame->SetObject(key, nullptr), NV_NOERROR);
        EXPECT_EQ(object->RefCount(), 1);
        EXPECT_EQ(frame->GetObject(key, &got), NV_E_NOT_FOUND);

        frame->SetObject(key, object.Get());
        SNvGuid other = key;
        // Changes a single bit in the last byte, so the two keys are only kept apart if the whole
        // GUID is compared.
        other.data4[7] ^= 1;
        frame->SetObject(other, object.Get());
        EXPECT_EQ(object->RefCount(), 3);
    }
    // The frame's destruction drops both references.
    EXPECT_EQ(object->RefCount(), 1);
}

TEST(FramesBaseVideoFrame, HoldersOnSeveralThreadsShareOneFrame)
{
    CNvComPtr<INvVideoFrame> frame = MakeHostFrame(NV_PIXFMT_GRAY8, 2, 2);
    CNvComPtr<CountedObject> object = CNvComPtr<CountedObject>::Adopt(new CountedObject);
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread gets its own key and property name, which makes the final values
            // predictable although the frame is shared. The stream time is written by all threads,
            // so its final value is not checked.
            SNvGuid key = NV_FRAME_OBJECT_SOURCE_HOST_FRAME;
            key.data1 = uint32_t(t);
            const std::string name = "thread-" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                frame->AddRef();
                frame->SetProperty(name.c_str(), CNvVariant(i));
                frame->SetStreamTime(i);
                // Even rounds attach the object and odd rounds clear the key. The last round is
                // 1999, which is odd, so each thread leaves its key empty.
                frame->SetObject(key, (i % 2) ? nullptr : object.Get());
                INvUnknown* got = nullptr;
                if (frame->GetObject(key, &got) == NV_NOERROR)
                    got->Release();
                (void)frame->GetProperty("thread-0");
                (void)frame->GetStreamTime();
                frame->Release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // No thread may have lost another's entry: each name must hold the value of its last round,
    // 1999.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(frame->GetProperty(("thread-" + std::to_string(t)).c_str()).ToInt(), kRounds - 1);
    // Every thread ended on a cleared key: only our own reference is left.
    EXPECT_EQ(object->RefCount(), 1);
    // Every AddRef in the loops was matched by a Release, which leaves the reference of the local
    // pointer.
    EXPECT_EQ(static_cast<CNvBaseVideoFrame*>(frame.Get())->RefCount(), 1);
}
