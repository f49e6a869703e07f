#pragma once
// Resources of the render abstraction: every GPU object a context creates. A resource belongs to the
// thread of its context, is reference counted, registers with its context while alive and reports
// whether its backend object exists. It holds its context's core, not the context: it may be
// released on any thread, before or after the context is gone. Backends derive from these classes.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/render/abstraction/zeb_context_core.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

class CZebContext;
class CZebSyncObject;

// Type ids answered by CZebResource::GetType.
enum : int32_t
{
    ZEB_RESOURCE_BUFFER = 0,
    ZEB_RESOURCE_TEXTURE = 1,
    ZEB_RESOURCE_SAMPLER = 2,
    ZEB_RESOURCE_RENDER_BUFFER = 3,
    ZEB_RESOURCE_SHADER_RESOURCE_BINDINGS = 5,
    ZEB_RESOURCE_GRAPHICS_PIPELINE_STATE = 6,
    ZEB_RESOURCE_COMPUTE_PIPELINE_STATE = 7,
    ZEB_RESOURCE_COMMAND_BUFFER = 8,
};

// Texture formats (also used by render buffers and render-target format lists).
enum : int32_t
{
    ZEB_FORMAT_RGBA8 = 0,
    ZEB_FORMAT_BGRA8 = 1,
    ZEB_FORMAT_R8 = 2,
    ZEB_FORMAT_L8 = 3,
    ZEB_FORMAT_RG8 = 4,
    ZEB_FORMAT_LA8 = 5,
    ZEB_FORMAT_RGBA16 = 6,
    ZEB_FORMAT_R16 = 7,
    ZEB_FORMAT_RG16 = 8,
    ZEB_FORMAT_RGBA16F = 9,
    ZEB_FORMAT_R16F = 10,
    ZEB_FORMAT_RG16F = 11,
    ZEB_FORMAT_RGBA32F = 12,
    ZEB_FORMAT_R32F = 13,
    ZEB_FORMAT_D16 = 14,
    ZEB_FORMAT_D24 = 15,
    ZEB_FORMAT_D24S8 = 16,
    ZEB_FORMAT_D32F = 17,
    ZEB_FORMAT_S8 = 18,
    ZEB_FORMAT_S16 = 19,
};

// Texture usage bits.
enum : int32_t
{
    ZEB_TEXTURE_USAGE_RENDER_TARGET = 1,
    ZEB_TEXTURE_USAGE_CUBE_MAP = 2,
    ZEB_TEXTURE_USAGE_EXTERNAL = 4,
    ZEB_TEXTURE_USAGE_MIPMAPPED = 8,
    ZEB_TEXTURE_USAGE_LOAD_STORE = 16,
};

// Buffer usage bits and update modes.
enum : int32_t
{
    ZEB_BUFFER_USAGE_VERTEX = 1,
    ZEB_BUFFER_USAGE_INDEX = 2,
    ZEB_BUFFER_USAGE_UNIFORM = 4,
    ZEB_BUFFER_USAGE_STORAGE = 8,
    ZEB_BUFFER_UPDATE_STATIC = 0,
    ZEB_BUFFER_UPDATE_DYNAMIC = 2,
};

struct SZebSize
{
    int32_t width = 0;
    int32_t height = 0;
};

// Bytes per texel of a format; 4 for any id outside the table.
uint8_t ZebBytesPerTexel(int32_t format);
// Mip levels of a mipmapped texture: floor(log2(max(width, height))) + 1 (at least 1).
int32_t ZebMipLevelCount(int32_t width, int32_t height);
// Size at a mip level: each side shifted right by the level, at least 1.
SZebSize ZebMipLevelSize(SZebSize size, int32_t level);

// Native handle record: the backend's object name in the low 32 bits of handle (OpenGL), a target
// override (0 keeps the target the usage implies) and the orientation of the rows.
struct SZebNativeHandle
{
    uint64_t handle = 0;
    uint32_t target = 0;
    uint32_t bottomUp = 0;
};

class CZebResource : public CNvRefCountedObjBase
{
public:
    explicit CZebResource(CZebContext* context);

    virtual int32_t GetType() const = 0;
    // The backend object exists (checked only while the resource still has a context).
    virtual bool IsValidImpl() const = 0;

    bool IsValid() const { return GetContext() != nullptr && IsValidImpl(); }
    // The context, null once it is gone. Only its owner thread may use it.
    CZebContext* GetContext() const { return m_core ? m_core->Context() : nullptr; }
    // The core of the context that made the resource (null for a resource made without one).
    CZebContextCore* Core() const { return m_core.Get(); }

protected:
    ~CZebResource() override;
    // True when the calling thread owns the resource's context (no message).
    bool IsOnOwnerThread() const;

private:
    CNvComPtr<CZebContextCore> m_core;
};

class CZebBuffer : public CZebResource
{
public:
    CZebBuffer(CZebContext* context, int32_t usage, int32_t updateMode, int32_t byteSize);
    int32_t GetType() const override { return ZEB_RESOURCE_BUFFER; }
    virtual bool BackendQuery() const { return false; }

    int32_t Usage() const { return m_usage; }
    int32_t UpdateMode() const { return m_updateMode; }
    int32_t ByteSize() const { return m_byteSize; }

    // Queues a copy of size bytes into the buffer at offset; it reaches the GPU at the next commit.
    bool UploadData(int32_t offset, const void* source, int32_t size);

protected:
    int32_t m_usage;
    int32_t m_updateMode;
    int32_t m_byteSize;
};

class CZebTexture : public CZebResource
{
public:
    CZebTexture(CZebContext* context, int32_t format, SZebSize size, int32_t sampleCount, int32_t usage);
    int32_t GetType() const override { return ZEB_RESOURCE_TEXTURE; }
    // True when the first row is the bottom of the image (everything the GPU rendered).
    virtual bool IsBottomUp() const { return false; }
    virtual SZebNativeHandle GetNativeHandle() const { return SZebNativeHandle(); }

    int32_t Format() const { return m_format; }
    SZebSize Size() const { return m_size; }
    int32_t SampleCount() const { return m_sampleCount; }
    int32_t Usage() const { return m_usage; }
    uint8_t BytesPerTexel() const { return m_bytesPerTexel; }
    bool IsCubeMap() const { return (m_usage & ZEB_TEXTURE_USAGE_CUBE_MAP) != 0; }
    bool IsMipmapped() const { return (m_usage & ZEB_TEXTURE_USAGE_MIPMAPPED) != 0; }

    // Fence slot (a texture holds at most one fence; see CZebSyncObject).
    void AttachSyncObject(CZebSyncObject* syncObject = nullptr);
    // A producer fencing a texture it hands out again: the new fence takes the slot even when an
    // older one is still there (see the definition for what becomes of the older one).
    void RenewSyncObject(CZebSyncObject* syncObject);
    bool WaitSyncObject(uint64_t timeout);
    void DetachSyncObject();
    void DisposeSyncObject();
    bool HasSyncObject() const;

protected:
    ~CZebTexture() override;

    int32_t m_format;
    SZebSize m_size;
    int32_t m_sampleCount;
    int32_t m_usage;
    uint8_t m_bytesPerTexel;
    // null, an attached CZebSyncObject (holding one reference) or the waiting marker 1.
    std::atomic<uintptr_t> m_syncSlot{0};
};

struct SZebSamplerDesc
{
    int32_t minFilter = 1; // 1 nearest, 2 linear, 0 reads as nearest
    int32_t magFilter = 1;
    int32_t mipmapMode = 0; // 0 none, 1 nearest, 2 linear
    int32_t addressU = 0;   // 0 clamp to edge, 1 repeat, 2 mirrored repeat
    int32_t addressV = 0;
    int32_t extra0 = 0;
    int32_t extra1 = 0;

    bool operator==(const SZebSamplerDesc& o) const
    {
        return minFilter == o.minFilter && magFilter == o.magFilter && mipmapMode == o.mipmapMode &&
               addressU == o.addressU && addressV == o.addressV && extra0 == o.extra0 && extra1 == o.extra1;
    }
};

struct SZebSamplerDescHash
{
    size_t operator()(const SZebSamplerDesc& d) const
    {
        uint64_t h = 1469598103934665603ull;
        for (int32_t v : {d.minFilter, d.magFilter, d.mipmapMode, d.addressU, d.addressV, d.extra0, d.extra1})
            h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ull;
        return static_cast<size_t>(h);
    }
};

class CZebSampler : public CZebResource
{
public:
    CZebSampler(CZebContext* context, const SZebSamplerDesc& desc);
    int32_t GetType() const override { return ZEB_RESOURCE_SAMPLER; }
    const SZebSamplerDesc& Desc() const { return m_desc; }

protected:
    SZebSamplerDesc m_desc;
};

class CZebRenderBuffer : public CZebResource
{
public:
    CZebRenderBuffer(CZebContext* context, int32_t kind, int32_t format, int32_t stencilFormat, SZebSize size,
                     int32_t sampleCount, int32_t flags);
    int32_t GetType() const override { return ZEB_RESOURCE_RENDER_BUFFER; }

    int32_t Kind() const { return m_kind; } // 0 colour, 1 depth/stencil
    int32_t Format() const { return m_format; }
    int32_t StencilFormat() const { return m_stencilFormat; }
    SZebSize Size() const { return m_size; }
    int32_t SampleCount() const { return m_sampleCount; }
    int32_t Flags() const { return m_flags; }
    bool HasDepth() const { return m_kind == 1 && m_format >= ZEB_FORMAT_D16 && m_format <= ZEB_FORMAT_D32F; }
    bool HasStencil() const
    {
        return m_kind == 1 && (m_format == ZEB_FORMAT_D24S8 || m_stencilFormat == ZEB_FORMAT_S8 ||
                               m_stencilFormat == ZEB_FORMAT_S16);
    }

protected:
    int32_t m_kind;
    int32_t m_format;
    int32_t m_stencilFormat;
    SZebSize m_size;
    int32_t m_sampleCount;
    int32_t m_flags;
};

class CZebGraphicsPipelineState : public CZebResource
{
public:
    using CZebResource::CZebResource;
    int32_t GetType() const override { return ZEB_RESOURCE_GRAPHICS_PIPELINE_STATE; }
};

class CZebComputePipelineState : public CZebResource
{
public:
    using CZebResource::CZebResource;
    int32_t GetType() const override { return ZEB_RESOURCE_COMPUTE_PIPELINE_STATE; }
};

// One entry of a shader resource binding set.
struct SZebResourceBinding
{
    int32_t binding = 0;
    int32_t stages = 3; // 1 vertex, 2 fragment, 3 both
    int32_t kind = 0;   // 0 uniform buffer, 1 sampled texture, 2/3/4 read/write/read-write image,
                        // 5..7 storage buffers
    int32_t reserved = 0;
    CZebResource* resource = nullptr; // not counted in the entry
    union {
        CZebSampler* sampler; // kind 1
        struct
        {
            int32_t offset; // buffer kinds; size 0 = to the end of the buffer
            int32_t size;
        } range;
        int32_t mipLevel; // image kinds
    } u{};

    static SZebResourceBinding InitBuffer(int32_t binding, int32_t stages, CZebBuffer* buffer);
    static SZebResourceBinding InitBufferRange(int32_t binding, int32_t stages, CZebBuffer* buffer,
                                               int32_t offset, int32_t size);
    static SZebResourceBinding InitTexture(int32_t binding, int32_t stages, CZebTexture* texture,
                                           CZebSampler* sampler);
};

bool ValidateZebResourceBindings(CZebContext* context, const std::vector<SZebResourceBinding>& entries);

class CZebShaderResourceBindings : public CZebResource
{
public:
    CZebShaderResourceBindings(CZebContext* context, std::vector<SZebResourceBinding> entries);
    int32_t GetType() const override { return ZEB_RESOURCE_SHADER_RESOURCE_BINDINGS; }
    bool IsValidImpl() const override { return m_valid; }

    const std::vector<SZebResourceBinding>& Entries() const { return m_entries; }
    size_t HeldResourceCount() const { return m_heldResources.size(); }

protected:
    ~CZebShaderResourceBindings() override;

    std::vector<SZebResourceBinding> m_entries;
    std::unordered_set<CZebResource*> m_heldResources;
    bool m_valid = false;
};

class CZebGraphicsRenderTarget;

enum : int32_t
{
    ZEB_PASS_NONE = 0,
    ZEB_PASS_GRAPHICS = 1,
    ZEB_PASS_COMPUTE = 2,
    ZEB_PASS_BLIT = 3,
};

struct SZebViewport
{
    float x = 0, y = 0, width = 0, height = 0, minDepth = 0, maxDepth = 1;
};

struct SZebScissorRect
{
    float x = 0, y = 0, width = 0, height = 0;
};

struct SZebVertexBufferBinding
{
    CZebBuffer* buffer = nullptr;
    uint32_t offset = 0;
};

// The context's command buffer: records passes between BeginEncoding and EndEncoding and runs them
// at Commit. The front operations check the pass state machine and device features and hand the
// call to the backend; the backend commits pending buffer uploads first.
class CZebCommandBuffer : public CZebResource
{
public:
    using CZebResource::CZebResource;
    int32_t GetType() const override { return ZEB_RESOURCE_COMMAND_BUFFER; }
    bool IsValidImpl() const override { return true; }

    virtual void BeginEncoding(int32_t option) = 0;
    virtual void EndEncoding() = 0;
    virtual void Commit() = 0;
    // Forgets recorded commands and bound states, releases held resources; back to no pass.
    virtual void Reset() = 0;
    virtual void DoBeginGraphicsPass(CZebGraphicsRenderTarget* target, int32_t option) = 0;
    virtual void DoEndGraphicsPass() = 0;
    virtual void DoSetGraphicsPipelineState(CZebGraphicsPipelineState* pipeline) = 0;
    virtual void DoSetVertexBuffers(const SZebVertexBufferBinding* bindings, int32_t count, CZebBuffer* indexBuffer,
                                    uint32_t indexOffset, bool indices32) = 0;
    virtual void DoSetViewport(const SZebViewport& viewport) = 0;
    virtual void DoSetScissor(const SZebScissorRect& rect) = 0;
    virtual void SetBlendConstants(float r, float g, float b, float a) = 0;
    virtual void SetStencilReference(int32_t reference) = 0;
    virtual void DoDraw(int32_t vertexCount, int32_t firstVertex, int32_t instanceCount, int32_t firstInstance) = 0;
    virtual void DoDrawIndexed(int32_t indexCount, int32_t firstIndex, int32_t baseVertex, int32_t instanceCount,
                               int32_t firstInstance) = 0;
    virtual void DoBeginBlitPass() = 0;
    virtual void EndComputePass() = 0;
    virtual void SetComputePipelineState(CZebComputePipelineState* pipeline) = 0;
    virtual void Dispatch(int32_t x, int32_t y, int32_t z) = 0;
    virtual void DoSetShaderResourceBindings(CZebShaderResourceBindings* bindings) = 0;
    virtual void BeginComputePass() = 0;
    virtual void DoEndBlitPass() = 0;
    virtual void CopyTexture(CZebTexture* source, int32_t sourceFace, int32_t sourceLevel, int32_t x, int32_t y,
                             int32_t width, int32_t height, CZebTexture* destination, int32_t destinationFace,
                             int32_t destinationLevel, int32_t dx, int32_t dy) = 0;
    virtual void DoGenerateMipmap(CZebTexture* texture) = 0;
    virtual void ReleaseRecordingStorage() = 0;
    // Drops held references and recording storage.
    virtual void ReleaseHeldResources() { ReleaseRecordedResources(); }

    // Front operations: checked against the pass state and the device, then recorded.
    void BeginGraphicsPass(CZebGraphicsRenderTarget* target, int32_t option);
    void EndGraphicsPass();
    void SetGraphicsPipelineState(CZebGraphicsPipelineState* pipeline);
    void SetVertexBuffers(const SZebVertexBufferBinding* bindings, int32_t count, CZebBuffer* indexBuffer,
                          uint32_t indexOffset, bool indices32);
    void SetViewport(const SZebViewport& viewport);
    void SetScissor(const SZebScissorRect& rect);
    void Draw(int32_t vertexCount, int32_t firstVertex, int32_t instanceCount, int32_t firstInstance);
    void DrawIndexed(int32_t indexCount, int32_t firstIndex, int32_t baseVertex, int32_t instanceCount,
                     int32_t firstInstance);
    void SetShaderResourceBindings(CZebShaderResourceBindings* bindings);
    void BeginBlitPass();
    void EndBlitPass();
    void GenerateMipmap(CZebTexture* texture);
    void HoldResource(CZebResource* resource);
    void ReleaseRecordedResources();
    // Closes a pass left open (logged as an error); true when one was open.
    bool CloseOpenPass();

    int32_t CurrentPass() const { return m_currentPass; }
    bool IsExecuting() const { return m_executing != 0; }
    size_t HeldResourceCount() const { return m_heldResources.size(); }
    static const char* PassName(int32_t pass);

protected:
    ~CZebCommandBuffer() override;
    bool CheckPass(const char* operation, int32_t required);
    void ReleaseHeldList();

    int32_t m_currentPass = ZEB_PASS_NONE;
    int32_t m_executing = 0;
    std::vector<CZebResource*> m_heldResources;
};
