#pragma once
// COM-style base of media objects reached through interfaces (frames, sample buffers, readers,
// effects, descriptors). Each interface starts with QueryInterface, AddRef and Release; objects
// hand out pointers to their interface parts, never to their CNvLightUnknown part.

#include "engine/foundation/nv_types.h"

#include <atomic>
#include <cstring>

// A 16-byte interface or class identifier, compared as raw bytes.
struct SNvGuid
{
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(SNvGuid) == 16, "a GUID is 16 bytes");

inline bool operator==(const SNvGuid& a, const SNvGuid& b) { return std::memcmp(&a, &b, sizeof(SNvGuid)) == 0; }
inline bool operator!=(const SNvGuid& a, const SNvGuid& b) { return !(a == b); }

// {00000000-0000-0000-C000-000000000046}
constexpr SNvGuid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class INvUnknown
{
public:
    virtual NvResult QueryInterface(const SNvGuid& iid, void** out) = 0;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;

protected:
    virtual ~INvUnknown() = default;
};

class INvNonDelegatingUnknown
{
public:
    virtual NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) = 0;
    virtual int32_t NonDelegatingAddRef() = 0;
    virtual int32_t NonDelegatingRelease() = 0;

protected:
    virtual ~INvNonDelegatingUnknown() = default;
};

class CNvLightUnknown : public INvNonDelegatingUnknown
{
public:
    CNvLightUnknown() = default;
    CNvLightUnknown(const CNvLightUnknown&) = delete;
    CNvLightUnknown& operator=(const CNvLightUnknown&) = delete;

    // Answers IID_IUnknown with the object itself; every other GUID is not supported.
    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;
    // Both return the count after the change.
    int32_t NonDelegatingAddRef() override;
    int32_t NonDelegatingRelease() override;

    int32_t RefCount() const { return m_refCount.load(std::memory_order_acquire); }

protected:
    virtual ~CNvLightUnknown() = default;

    // For derived classes' NonDelegatingQueryInterface: stores the interface part and adds a reference.
    NvResult GetInterface(void* part, void** out);

private:
    std::atomic<int32_t> m_refCount{1};
};

// Implements the three INvUnknown operations of every interface a class derives from by forwarding
// them to its non-delegating ones. Place it in the public section of a CNvLightUnknown-derived class.
#define NV_DECLARE_IUNKNOWN                                                                               \
    NvResult QueryInterface(const SNvGuid& iid, void** out) override                                      \
    {                                                                                                     \
        return NonDelegatingQueryInterface(iid, out);                                                     \
    }                                                                                                     \
    int32_t AddRef() override { return NonDelegatingAddRef(); }                                           \
    int32_t Release() override { return NonDelegatingRelease(); }
