#pragma once
// The render context: one per rendering thread. It creates every resource, owns the thread's
// command buffer, validates clear/upload/download requests, caches samplers and batches buffer
// uploads. A context and every resource created from it belong to the thread that made it current.
// What the resources need after the context is gone lives in its counted core.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/foundation/nv_panorama_view.h" // CNvMatrix4x4
#include "engine/render/abstraction/zeb_context_core.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class CNvOpenGLContext;
class CNvThread;
class CZebBufferUploadManager;
class CZebDevice;
class CZebExternalRenderingHelper;
class CZebSyncObject;
struct SZebGraphicsPipelineDesc;
struct SZebShaderStage;

// What a backend context is created from.
struct SZebOglContextInitParams
{
    CZebDevice* device = nullptr;          // counted reference held by the record
    CNvOpenGLContext* glContext = nullptr; // may be null: the backend creates one
    bool keepOwnership = false;            // true: the record keeps owning glContext

    SZebOglContextInitParams() = default;
    SZebOglContextInitParams(CZebDevice* device, CNvOpenGLContext* glContext, bool keepOwnership);
    ~SZebOglContextInitParams();
    SZebOglContextInitParams(const SZebOglContextInitParams&) = delete;
    SZebOglContextInitParams& operator=(const SZebOglContextInitParams&) = delete;
};

// Identification values filled by the backend (the OpenGL backend puts the GPU vendor, family,
// series and model into value32[0..3]).
struct SZebDeviceInfo
{
    uint64_t value64[2] = {0, 0};
    uint32_t value32[5] = {0, 0, 0, 0, 0};
};

// Clear value: four floats for colour, or depth and stencil for a depth/stencil render buffer.
struct SZebClearValue
{
    float color[4] = {0, 0, 0, 0};
    float depth = 1.0f;
    int32_t stencil = 0;
};

// Command states.
enum : int32_t
{
    ZEB_COMMAND_IDLE = 0,
    ZEB_COMMAND_ENCODING = 1,
    ZEB_COMMAND_SUBMITTING = 2,
    ZEB_COMMAND_EXTERNAL = 3,
};

class CZebContext
{
public:
    virtual ~CZebContext();
    CZebContext(const CZebContext&) = delete;
    CZebContext& operator=(const CZebContext&) = delete;

    // Backend operations.
    virtual CZebTexture* CreateTexture(int32_t format, SZebSize size, int32_t sampleCount, int32_t usage) = 0;
    virtual CZebTexture* CreateTextureFromNative(const SZebNativeHandle& native, int32_t format,
                                                 SZebSize size, int32_t sampleCount, int32_t usage) = 0;
    virtual CZebRenderBuffer* CreateRenderBuffer(int32_t kind, int32_t format, int32_t stencilFormat,
                                                 SZebSize size, int32_t sampleCount, int32_t flags) = 0;
    virtual CZebBuffer* CreateBuffer(int32_t usage, int32_t updateMode, int32_t byteSize) = 0;
    // A static buffer made with its byteSize bytes of contents in one step, so large meshes skip the
    // staging copy and the second transfer; the base queues an ordinary upload. Null on failure.
    virtual CZebBuffer* CreateBufferWithData(int32_t usage, int32_t byteSize, const void* data);
    virtual CZebShaderResourceBindings*
    CreateShaderResourceBindings(std::vector<SZebResourceBinding>&& entries) = 0;
    virtual CZebShaderResourceBindings* CreateShaderResourceBindings(const SZebResourceBinding* entries,
                                                                     size_t count) = 0;
    virtual CZebSyncObject* CreateSyncObject() = 0;
    // A new pipeline state with one reference (check IsValid), or null when the backend has none.
    virtual CZebGraphicsPipelineState* CreateGraphicsPipelineState(const SZebGraphicsPipelineDesc& desc) = 0;
    virtual CZebComputePipelineState* CreateComputePipelineState(const SZebShaderStage& stage) = 0;
    virtual bool IsFeatureSupported(int32_t id) const = 0;
    virtual int32_t GetLimit(int32_t id) const = 0;
    virtual bool GetBackendFlag(int32_t id) const = 0;
    virtual bool GetTextureFormatCaps(int32_t format) const = 0;
    virtual bool GetRenderBufferFormatCaps(int32_t format) const = 0;
    virtual const CNvMatrix4x4& GetClipSpaceCorrection() const { return m_clipSpaceCorrection; }
    virtual void GetQuadCorner(int32_t corner, float* xy) const;
    virtual bool PlatformMakeCurrent() = 0;
    virtual void PlatformDoneCurrent() = 0;
    virtual CZebSampler* CreateSampler(const SZebSamplerDesc& desc) = 0;
    virtual CZebCommandBuffer* GetCommandBuffer() = 0;
    virtual void ReleaseBackendCaches() = 0;
    virtual void DoCommitBufferUploads() = 0;
    virtual bool DoClearTexture(CZebTexture* texture, const SZebClearValue& value, int32_t x, int32_t y,
                                int32_t width, int32_t height, int32_t face, int32_t level) = 0;
    virtual bool DoClearRenderBuffer(CZebRenderBuffer* renderBuffer, const SZebClearValue& value, int32_t x,
                                     int32_t y, int32_t width, int32_t height) = 0;
    virtual bool DoUploadTextureImage(CZebTexture* texture, const void* source, int32_t pitch, int32_t x,
                                      int32_t y, int32_t width, int32_t height, int32_t face,
                                      int32_t level) = 0;
    virtual bool DoDownloadTextureImage(CZebTexture* texture, void* destination, int32_t pitch, int32_t x,
                                        int32_t y, int32_t width, int32_t height, int32_t face,
                                        int32_t level) = 0;
    virtual bool SaveBackendState() = 0;
    virtual void RestoreBackendState() = 0;
    // True when GL objects (textures, fences) of the other context are usable through this one.
    virtual bool SharesObjectsWith(const CZebContext* other) const { return other == this; }

    // Creates an OpenGL context from the parameters; null for a bad record or a failed
    // initialisation. The new context is not current.
    static CZebContext* CreateOglContext(SZebOglContextInitParams* params, int32_t option);
    static CZebContext* GetCurrent();
    static CZebContext* SetThreadCurrent(CZebContext* context);

    bool MakeCurrent();
    void DoneCurrent();
    int32_t GetBackendType() const;
    bool CheckThread() const;
    // True when the calling thread owns this context (no message).
    bool IsOwnerThread() const;

    CZebCommandBuffer* BeginCommandEncoding(int32_t option);
    void EndCommandEncoding();
    bool EnterExternalRenderingPhase();
    void LeaveExternalRenderingPhase();
    void CommitBufferUploads();

    bool ClearTexture(CZebTexture* texture, const SZebClearValue& value, int32_t x, int32_t y, int32_t width,
                      int32_t height, int32_t face, int32_t level);
    bool ClearRenderBuffer(CZebRenderBuffer* renderBuffer, const SZebClearValue& value, int32_t x, int32_t y,
                           int32_t width, int32_t height);
    bool UploadTextureImage(CZebTexture* texture, const void* source, int32_t pitch, int32_t x, int32_t y,
                            int32_t width, int32_t height, int32_t face, int32_t level);
    bool DownloadTextureImage(CZebTexture* texture, void* destination, int32_t pitch, int32_t x, int32_t y,
                              int32_t width, int32_t height, int32_t face, int32_t level);
    CZebSampler* GetCachedSampler(int32_t slot, const SZebSamplerDesc& desc);
    // The scope for foreign GL code on this context, made on first use and deleted with the context.
    CZebExternalRenderingHelper* GetExternalRenderingHelper();
    void ReleaseCachedResources();

    void* MapBufferRange(CZebBuffer* buffer, int32_t offset, int32_t size);
    void UnmapBufferRange(void* data);
    CZebBufferUploadManager* UploadManager() const { return m_uploadManager.get(); }

    CZebDevice* Device() const { return m_device; }
    const std::string& Description() const { return m_description; }
    const SZebDeviceInfo& DeviceInfo() const { return m_deviceInfo; }
    int32_t Option() const { return m_option; }
    int32_t CommandState() const { return m_commandState; }
    CNvThread* OwnerThread() const { return m_core->OwnerThread(); }
    int32_t LiveResourceCount() const { return m_core->LiveResourceCount(); }
    int32_t LiveSyncObjectCount() const { return m_core->LiveSyncObjectCount(); }
    // The counted part every resource and sync object of the context holds.
    CZebContextCore* Core() const { return m_core.Get(); }

    // Scratch memory of the transfers: at least size bytes, 64-byte aligned (null on failure).
    uint8_t* GrowScratch(uint64_t size);

protected:
    // The context takes over the reference of core (made for this context).
    CZebContext(CZebDevice* device, int32_t option, CZebContextCore* core);
    // Runs the base part of destruction: detaches the core (resources still alive keep it, without
    // the context) and drops what the context holds. The backend calls it in its destructor before
    // tearing its own state down.
    void DetachAll();
    void ClearSamplerCaches();

    std::string m_description;
    SZebDeviceInfo m_deviceInfo;

private:
    CNvComPtr<CZebContextCore> m_core;
    CZebDevice* m_device;
    bool m_madeCurrent = false;
    int32_t m_option;
    CNvMatrix4x4 m_clipSpaceCorrection;
    std::unordered_map<SZebSamplerDesc, CZebSampler*, SZebSamplerDescHash> m_samplerCaches[8];
    std::unique_ptr<CZebBufferUploadManager> m_uploadManager;
    std::unique_ptr<CZebExternalRenderingHelper> m_externalHelper;
    uint8_t* m_scratch = nullptr;
    uint32_t m_scratchSize = 0;
    int32_t m_commandState = ZEB_COMMAND_IDLE;
    CZebCommandBuffer* m_commandBuffer = nullptr;
    bool m_detached = false;
};
