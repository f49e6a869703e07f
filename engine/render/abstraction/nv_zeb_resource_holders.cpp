/*
 * Keeps GPU buffers and textures in slots that are remade only when a request no longer fits, and
 * answers questions about the OpenGL textures behind frames. The holders keep one resource each,
 * the array keeps several render buffers whose sizes can be tied together, and the pool hands out
 * buffers of one size and takes them back in bulk. Holders create in the current context, the pool
 * in the one that was current at its construction, and the array through its callback.
 */
#include "engine/render/abstraction/nv_zeb_resource_holders.h"

#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_external_rendering.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <algorithm>

namespace {

int32_t RoundUp(int32_t value, int32_t alignment)
{
    if (alignment <= 1)
        return value;
    // Rounds 100 up to 112 for an alignment of 16: (100 + 15) / 16 is 7. The sum is taken in 64
    // bits so it cannot overflow.
    return int32_t((int64_t(value) + alignment - 1) / alignment * alignment);
}

bool IsCommonWidth(int32_t w)
{
    return w == 640 || w == 720 || w == 1280 || w == 1920;
}

// Common video sizes are exempt from rounding in the texture holder: with an alignment of 16, a
// height of 1080 stays 1080 and does not become 1088.
bool IsCommonHeight(int32_t h)
{
    return h == 360 || h == 486 || h == 576 || h == 720 || h == 1080;
}

bool IsArrayWidth(int32_t w)
{
    return w == 640 || w == 1280 || w == 1920 || w == 3840;
}

bool IsArrayHeight(int32_t h)
{
    return h == 360 || h == 720 || h == 1080 || h == 2160;
}

CZebTexture* OglTexture(CZebTexture* texture)
{
    if (!texture)
        return nullptr;
    CZebContext* context = texture->GetContext();
    return context && context->GetBackendType() == ZEB_BACKEND_OPENGL ? texture : nullptr;
}

CZebTexture* FrameTexture(INvVideoFrame* frame)
{
    if (!frame || frame->GetMemoryLocation() != NV_MEMORY_LOCATION_GPU)
        return nullptr;
    return frame->GetTexture();
}

// Lets go of the resource in a slot and empties the slot.
template <class Resource> void ReleaseSlot(Resource*& slot)
{
    if (slot) {
        slot->Release();
        slot = nullptr;
    }
}

// Puts a newly made resource in a slot in place of the one there: the old one goes whatever comes of
// the new one, and a missing or invalid new one leaves the slot empty (the caller then fails).
template <class Resource> bool ReplaceSlot(Resource*& slot, Resource* made)
{
    ReleaseSlot(slot);
    if (!made)
        return false;
    if (!made->IsValid()) {
        made->Release();
        return false;
    }
    slot = made;
    return true;
}

} // namespace

void SNvZebBufferHolder::Init(int32_t u, int32_t mode)
{
    usage = u;
    updateMode = mode;
}

bool SNvZebBufferHolder::Ensure(int32_t size, bool exact)
{
    // A held buffer of 96 bytes serves a request for 64, but with exact set it is replaced by one
    // of 64.
    if (buffer && (exact ? buffer->ByteSize() == size : buffer->ByteSize() >= size))
        return true;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    return ReplaceSlot(buffer, context->CreateBuffer(usage, updateMode, size));
}

void SNvZebBufferHolder::Release()
{
    ReleaseSlot(buffer);
}

void SNvZebTextureHolder::Init(int32_t f, bool rt, int32_t a)
{
    format = f;
    renderTarget = rt;
    alignment = a > 0 ? a : 1;
}

bool SNvZebTextureHolder::Ensure(int32_t width, int32_t height, bool exact)
{
    int32_t w = width, h = height;
    bool growW = true, growH = true;
    if (texture) {
        const SZebSize size = texture->Size();
        if (exact) {
            if (size.width == width && size.height == height)
                return true;
            growW = growH = false;
        } else {
            if (size.width >= width && size.height >= height)
                return true;
            // A side that is long enough keeps its size, and only a side that must grow is
            // rounded. Holding 640 x 360 and asked for 700 x 300 at an alignment of 16, the new
            // texture is 704 x 360.
            growW = size.width < width;
            growH = size.height < height;
            w = growW ? width : size.width;
            h = growH ? height : size.height;
        }
    } else if (exact) {
        growW = growH = false;
    }
    if (growW && !IsCommonWidth(w))
        w = RoundUp(w, alignment);
    if (growH && !IsCommonHeight(h))
        h = RoundUp(h, alignment);
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    int32_t usage = renderTarget ? ZEB_TEXTURE_USAGE_RENDER_TARGET : 0;
    if (context->IsFeatureSupported(16))
        usage |= ZEB_TEXTURE_USAGE_LOAD_STORE;
    return ReplaceSlot(texture, context->CreateTexture(format, SZebSize{w, h}, 1, usage));
}

void SNvZebTextureHolder::Release()
{
    ReleaseSlot(texture);
}

CNvZebBufferPool::CNvZebBufferPool(int32_t byteSize, int32_t usage, int32_t count)
    : m_context(CZebContext::GetCurrent()), m_byteSize(byteSize), m_usage(usage), m_count(count)
{
    for (int32_t i = 0; i < count; ++i)
        if (CZebBuffer* b = Create())
            m_free.push_back(b);
}

CNvZebBufferPool::~CNvZebBufferPool()
{
    for (CZebBuffer* b : m_free)
        b->Release();
    for (CZebBuffer* b : m_inUse)
        b->Release();
}

CZebBuffer* CNvZebBufferPool::Create()
{
    if (!m_context)
        return nullptr;
    CZebBuffer* b = m_context->CreateBuffer(m_usage, ZEB_BUFFER_UPDATE_DYNAMIC, m_byteSize);
    if (b && !b->IsValid()) {
        b->Release();
        return nullptr;
    }
    return b;
}

CZebBuffer* CNvZebBufferPool::Acquire()
{
    CZebBuffer* b = nullptr;
    if (!m_free.empty()) {
        // Taken from the front while RecycleAll adds at the back, so the buffer that has rested
        // longest is reused first.
        b = m_free.front();
        m_free.pop_front();
    } else {
        b = Create();
        if (!b)
            return nullptr;
    }
    m_inUse.push_back(b);
    // The pool keeps its own reference while the buffer is in use; the caller must release this
    // one.
    b->AddRef();
    return b;
}

// Call this only when the contents handed out are no longer needed: it does not look at who still
// holds a buffer, and Acquire may hand it out again.
void CNvZebBufferPool::RecycleAll()
{
    m_free.insert(m_free.end(), m_inUse.begin(), m_inUse.end());
    m_inUse.clear();
}

void CNvZebBufferPool::TrimFree()
{
    // The count covers free and used buffers, but only free ones can go. With a count of 4, 3 free
    // and 3 in use, two are released; with 5 in use, all the free ones go and 5 remain.
    while (m_free.size() + m_inUse.size() > size_t(std::max(m_count, 0)) && !m_free.empty()) {
        m_free.back()->Release();
        m_free.pop_back();
    }
}

CNvZebTextureArray::CNvZebTextureArray(int32_t count, Creator creator, int32_t alignment)
    : m_slots(size_t(std::max(count, 0)), nullptr), m_creator(std::move(creator)),
      m_alignment(alignment > 0 ? alignment : 1)
{
}

CNvZebTextureArray::~CNvZebTextureArray()
{
    ReleaseAll();
}

CZebRenderBuffer* CNvZebTextureArray::GetTexture(int32_t index) const
{
    if (index < 0 || size_t(index) >= m_slots.size())
        return nullptr;
    return m_slots[size_t(index)];
}

void CNvZebTextureArray::ReleaseAll()
{
    for (CZebRenderBuffer*& slot : m_slots)
        ReleaseSlot(slot);
}

// Mode 2 keeps the filled slots at one size, mode 1 lets a slot grow but not shrink, and any other
// mode wants the exact size without rounding.
bool CNvZebTextureArray::EnsureTexture(int32_t index, int32_t width, int32_t height, int32_t mode)
{
    if (index < 0 || size_t(index) >= m_slots.size() || width <= 0 || height <= 0)
        return false;
    CZebRenderBuffer*& slot = m_slots[size_t(index)];
    auto rounded = [this](int32_t w, int32_t h) {
        return SZebSize{IsArrayWidth(w) ? w : RoundUp(w, m_alignment),
                        IsArrayHeight(h) ? h : RoundUp(h, m_alignment)};
    };
    SZebSize size{width, height};
    if (mode == 2) {
        bool any = false, common = true;
        SZebSize shared{0, 0};
        for (CZebRenderBuffer* b : m_slots) {
            if (!b)
                continue;
            if (!any) {
                shared = b->Size();
                any = true;
            } else if (b->Size().width != shared.width || b->Size().height != shared.height) {
                common = false;
            }
        }
        if (any && common && shared.width >= width && shared.height >= height) {
            if (slot)
                return true;
            // An empty slot takes the size its neighbours share, even if less was asked for.
            size = shared;
        } else {
            // The shared size is too small or the slots differ, so all are dropped and only this
            // one is made now; the others need their own call. From a shared 640 x 360, a request
            // for 700 x 300 at an alignment of 16 gives 704 x 360. If the sizes differed, the old
            // ones are ignored.
            ReleaseAll();
            const SZebSize r = rounded(width, height);
            size = SZebSize{std::max(r.width, any && common ? shared.width : 0),
                            std::max(r.height, any && common ? shared.height : 0)};
        }
    } else if (mode == 1) {
        if (slot && slot->Size().width >= width && slot->Size().height >= height)
            return true;
        const SZebSize r = rounded(width, height);
        size = SZebSize{std::max(r.width, slot ? slot->Size().width : 0),
                        std::max(r.height, slot ? slot->Size().height : 0)};
    } else {
        if (slot && slot->Size().width == width && slot->Size().height == height)
            return true;
    }
    return ReplaceSlot(slot, m_creator ? m_creator(index, size.width, size.height) : nullptr);
}

uint32_t NvGetTextureGLName(CZebTexture* texture)
{
    CZebTexture* t = OglTexture(texture);
    // OpenGL names are 32 bits wide, and 0 never names a created texture, so it can stand for
    // none.
    return t ? uint32_t(t->GetNativeHandle().handle & 0xFFFFFFFFu) : 0;
}

uint32_t NvGetFrameTextureGLName(INvVideoFrame* frame)
{
    // A foreign-GL scope's frame carries the name itself.
    if (auto* wrapper = dynamic_cast<CNvOglTexVideoFrameWrapper*>(frame))
        return wrapper->GLTextureName();
    return NvGetTextureGLName(FrameTexture(frame));
}

bool NvTextureOrientationFlagIsZero(CZebTexture* texture)
{
    CZebTexture* t = OglTexture(texture);
    // False also covers null and textures of other backends, so it does not prove that a texture
    // is bottom-up.
    return t && !t->IsBottomUp();
}

bool NvIsFrameTextureUpsideDown(INvVideoFrame* frame)
{
    // A wrapper frame states its orientation as a property; other frames are judged by their
    // texture's mark.
    if (dynamic_cast<CNvOglTexVideoFrameWrapper*>(frame))
        return frame->GetProperty(NV_FRAME_PROPERTY_OGL_TEX_UPSIDE_DOWN).ToBool();
    return NvTextureOrientationFlagIsZero(FrameTexture(frame));
}
