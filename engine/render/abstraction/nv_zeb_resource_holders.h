#pragma once
// Small holders effects keep between frames: a buffer that grows, a texture that grows, a pool of
// equal buffers recycled per frame, an indexed set of render buffers; and the queries that read a
// GPU frame's GL texture name and orientation for code that talks to GL directly. Everything here
// belongs to the thread of the current render context.

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

class CZebBuffer;
class CZebContext;
class CZebRenderBuffer;
class CZebTexture;
class INvVideoFrame;

struct SNvZebBufferHolder
{
    int32_t usage = 0;
    int32_t updateMode = 0;
    CZebBuffer* buffer = nullptr;

    void Init(int32_t usage, int32_t updateMode);
    // Keeps the buffer when its size equals (exact) or is at least the request.
    bool Ensure(int32_t size, bool exact);
    void Release();
};

struct SNvZebTextureHolder
{
    int32_t format = 0;
    bool renderTarget = false;
    int32_t alignment = 1;
    CZebTexture* texture = nullptr;

    void Init(int32_t format, bool renderTarget, int32_t alignment);
    // Not exact: only dimensions that are too small grow, rounded up to the alignment unless they
    // are one of the common video sizes.
    bool Ensure(int32_t width, int32_t height, bool exact);
    void Release();
};

class CNvZebBufferPool
{
public:
    CNvZebBufferPool(int32_t byteSize, int32_t usage, int32_t count);
    ~CNvZebBufferPool();
    CNvZebBufferPool(const CNvZebBufferPool&) = delete;
    CNvZebBufferPool& operator=(const CNvZebBufferPool&) = delete;

    // A buffer with a reference for the caller; null when none can be made.
    CZebBuffer* Acquire();
    void RecycleAll();
    void TrimFree();

    size_t FreeCount() const { return m_free.size(); }
    size_t InUseCount() const { return m_inUse.size(); }

private:
    CZebBuffer* Create();

    CZebContext* m_context;
    int32_t m_byteSize;
    int32_t m_usage;
    int32_t m_count;
    std::deque<CZebBuffer*> m_free;
    std::deque<CZebBuffer*> m_inUse;
};

class CNvZebTextureArray
{
public:
    using Creator = std::function<CZebRenderBuffer*(int32_t index, int32_t width, int32_t height)>;

    CNvZebTextureArray(int32_t count, Creator creator, int32_t alignment);
    ~CNvZebTextureArray();
    CNvZebTextureArray(const CNvZebTextureArray&) = delete;
    CNvZebTextureArray& operator=(const CNvZebTextureArray&) = delete;

    // mode 0 exact, 1 at least, 2 every slot shares one size.
    bool EnsureTexture(int32_t index, int32_t width, int32_t height, int32_t mode);
    CZebRenderBuffer* GetTexture(int32_t index) const;
    void ReleaseAll();

private:
    std::vector<CZebRenderBuffer*> m_slots;
    Creator m_creator;
    int32_t m_alignment;
};

// The GL name of a GPU frame's texture made by the OpenGL backend (or carried by a foreign-GL
// scope's frame); 0 otherwise.
uint32_t NvGetFrameTextureGLName(INvVideoFrame* frame);
uint32_t NvGetTextureGLName(CZebTexture* texture);
// True for such a texture that is not bottom-up; false otherwise.
bool NvIsFrameTextureUpsideDown(INvVideoFrame* frame);
bool NvTextureOrientationFlagIsZero(CZebTexture* texture);
