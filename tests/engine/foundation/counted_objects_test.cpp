/*
 * Pins down the reference-counting rules that the engine's objects rely on, and the layout of its
 * result codes. Two small classes, one on each counting base, add to a shared counter when
 * destroyed, so a test can tell exactly when the last reference went. The two bases report counts
 * differently: one returns the value before the change, the other the value after it. The
 * remaining tests cover interface queries, the smart pointer's ownership moves and the bit fields
 * of the codes.
 */
#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_result.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Tests that use it set it to zero first. A plain int is enough, because the last Release comes
// from the test's own thread, after any workers are joined.
int g_destroyed = 0;

// The protected destructor stops outside code from deleting the object or putting it on the stack,
// so it ends only through Release.
class Counted : public CNvRefCountedObjBase
{
protected:
    ~Counted() override { ++g_destroyed; }
};

// {6A1F0C2E-3B7D-4E59-9A21-5C8D7E0F1A22}
constexpr SNvGuid IID_ITestShape = {0x6A1F0C2E, 0x3B7D, 0x4E59, {0x9A, 0x21, 0x5C, 0x8D, 0x7E, 0x0F, 0x1A, 0x22}};
// No class here answers to this id; it drives the failure path of the query.
constexpr SNvGuid IID_INotImplemented = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

class ITestShape : public INvUnknown
{
public:
    virtual int Sides() const = 0;
};

class Square : public CNvLightUnknown, public ITestShape
{
public:
    NV_DECLARE_IUNKNOWN
    int Sides() const override { return 4; }

    // The cast moves the pointer to the ITestShape part, which is what a caller will cast the void
    // pointer back to. Other ids go on to the base, without which IID_IUnknown would find no
    // answer.
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override
    {
        if (iid == IID_ITestShape)
            return GetInterface(static_cast<ITestShape*>(this), out);
        return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
    }

protected:
    ~Square() override { ++g_destroyed; }
};

} // namespace

TEST(RefCountedObjBase, AddRefAndReleaseReturnTheCountBeforeTheChange)
{
    g_destroyed = 0;
    auto* object = new Counted;
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->RefCount(), 2);
    EXPECT_EQ(object->Release(), 2);
    EXPECT_EQ(g_destroyed, 0);
    // The last Release returns 1, not 0, so code using this base must not wait for 0 to learn that
    // the object is gone.
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(RefCountedObjBase, CountIsExactUnderConcurrentUse)
{
    g_destroyed = 0;
    auto* object = new Counted;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([object] {
            // Each worker adds before it releases and the test keeps its own reference, so the
            // count cannot reach zero midway. After 80,000 pairs a single lost update would leave
            // it different from 1.
            for (int k = 0; k < 10000; ++k) {
                object->AddRef();
                object->Release();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_EQ(g_destroyed, 0);
    object->Release();
    EXPECT_EQ(g_destroyed, 1);
}

TEST(LightUnknown, NonDelegatingCountsReturnTheNewCount)
{
    g_destroyed = 0;
    auto* square = new Square;
    // A new object starts at 1, so the first add returns 2; here, unlike in the other base, 0
    // marks destruction.
    EXPECT_EQ(square->NonDelegatingAddRef(), 2);
    EXPECT_EQ(square->NonDelegatingRelease(), 1);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(square->NonDelegatingRelease(), 0);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(LightUnknown, QueryInterfaceRules)
{
    g_destroyed = 0;
    auto* square = new Square;
    ITestShape* shape = square;

    // Null out-pointer: refused, no count changes.
    EXPECT_EQ(shape->QueryInterface(IID_ITestShape, nullptr), NV_E_NULL_POINTER);
    EXPECT_EQ(shape->QueryInterface(IID_IUnknown, nullptr), NV_E_NULL_POINTER);
    EXPECT_EQ(square->RefCount(), 1);

    // Unknown GUID: null stored, no count change.
    void* out = reinterpret_cast<void*>(0x1);
    // The pointer starts as a non-null dummy, so finding null afterwards proves that the failed
    // query wrote to it.
    EXPECT_EQ(shape->QueryInterface(IID_INotImplemented, &out), NV_E_NO_INTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(square->RefCount(), 1);

    // A supported interface: the interface part, one more reference.
    EXPECT_EQ(shape->QueryInterface(IID_ITestShape, &out), NV_NOERROR);
    EXPECT_EQ(out, static_cast<void*>(shape));
    EXPECT_EQ(static_cast<ITestShape*>(out)->Sides(), 4);
    EXPECT_EQ(square->RefCount(), 2);

    // IID_IUnknown still answers through the base.
    void* unknown = nullptr;
    EXPECT_EQ(shape->QueryInterface(IID_IUnknown, &unknown), NV_NOERROR);
    EXPECT_NE(unknown, nullptr);
    EXPECT_EQ(square->RefCount(), 3);

    // The interface's IUnknown operations forward with the same results.
    EXPECT_EQ(shape->AddRef(), 4);
    EXPECT_EQ(shape->Release(), 3);
    // The query for IID_IUnknown returned the non-delegating part, so the void pointer must be
    // cast to that type and released through it. The count then goes from 3 to 2, to 1 with the
    // next line, and to 0 with the final Release.
    static_cast<INvNonDelegatingUnknown*>(unknown)->NonDelegatingRelease();
    static_cast<ITestShape*>(out)->Release();
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(shape->Release(), 0);
    EXPECT_EQ(g_destroyed, 1);
}

TEST(ComPtr, HoldsExactlyOneReferenceAcrossCopiesMovesAndAdoption)
{
    g_destroyed = 0;
    {
        // Adopt takes over the reference the object was born with; adding another would leave the
        // count at 2 and the object would never be destroyed.
        auto holder = CNvComPtr<Counted>::Adopt(new Counted);
        EXPECT_EQ(holder->RefCount(), 1);
        CNvComPtr<Counted> copy = holder;
        EXPECT_EQ(holder->RefCount(), 2);
        CNvComPtr<Counted> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(holder->RefCount(), 2);
        // Both sides already point to the same object, so the reference gained and the one given
        // up must cancel out.
        moved = holder; // self-family assignment keeps the count right
        EXPECT_EQ(holder->RefCount(), 2);
        moved.Reset();
        EXPECT_EQ(holder->RefCount(), 1);
        // Detach hands the reference to the raw pointer without releasing it, and Attach takes it
        // back without adding one. The end of the scope then destroys the object exactly once.
        Counted* raw = holder.Detach();
        EXPECT_EQ(raw->RefCount(), 1);
        holder.Attach(raw);
    }
    EXPECT_EQ(g_destroyed, 1);
}

TEST(ResultCodes, FailuresAreNegativeWithTheFamilyInTheHighBits)
{
    const NvResult general[] = {NV_E_OUT_OF_MEMORY, NV_E_INVALID_ARGUMENT, NV_E_NULL_POINTER, NV_E_NOT_READY,
                                NV_E_NOT_IMPLEMENTED, NV_E_NOT_FOUND, NV_E_FILE_OPEN_FAILED, NV_E_WRONG_THREAD,
                                NV_E_NO_RENDER_CONTEXT, NV_E_GPU_RESOURCES_UNAVAILABLE, NV_E_END_OF_STREAM,
                                NV_E_INTERRUPTED, NV_E_CANCELLED, NV_E_OUTSIDE_RANGE, NV_E_INVALID_MEDIA,
                                NV_E_NO_INTERFACE, NV_E_FAIL};
    for (NvResult r : general) {
        EXPECT_TRUE(NV_FAILED(r));
        // The cast to unsigned comes before the shift because these codes are negative: a signed
        // shift would normally copy the sign bit down and give 0xFFF86666. For 0x86666014 the
        // family is 0x86666 and the low twelve bits, 0x014, are the code itself.
        EXPECT_EQ(uint32_t(r) >> 12, 0x86666u) << std::hex << r;
    }
    const NvResult capture[] = {NV_E_CAPTURE_DEVICE_ERROR, NV_E_RECORDING_OUTCOME, NV_E_UNSUPPORTED_CAPTURE_INPUT,
                                NV_E_OUTPUT_FILE_START_REFUSED, NV_E_MEDIA_OPEN_REFUSED, NV_E_MEDIA_READ_REFUSED,
                                NV_S_CAPTURE_START_PENDING};
    for (NvResult r : capture)
        EXPECT_EQ(uint32_t(r) >> 12, 0x86667u) << std::hex << r;
    EXPECT_EQ(uint32_t(NV_E_INTERRUPTED), 0x86666014u);
    EXPECT_EQ(uint32_t(NV_E_NO_INTERFACE), 0x86666FFEu);
    EXPECT_TRUE(NV_SUCCEEDED(NV_NOERROR));
}
