#pragma once
// The OpenGL backend's device and context. The context owns (or takes over) one engine GL context,
// calls GL only through that context's entry-point table, detects what the driver can do once, and
// keeps a cache of GL state so that repeated settings cost no GL call.

#include "engine/foundation/nv_types.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_sync_object.h"
#include "engine/render/opengl/nv_opengl_functions.h"
#include "engine/render/opengl/zeb_ogl_context_core.h"

#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class CNvOpenGLContext;
class CZebOglCommandBuffer;
class CZebShaderDesc;
struct SZebOglProgram;
struct SZebOglProgramRegistry;
struct SZebOglSamplerUniform;
struct SZebShaderBlock;
struct SZebShaderVariable;

class CZebOglDevice : public CZebDevice
{
public:
    CZebOglDevice() : CZebDevice(ZEB_BACKEND_OPENGL) {}
};

// Bits of the first capability word.
enum : uint32_t
{
    ZEB_OGL_CAP_BLIT = 1u << 0,
    ZEB_OGL_CAP_DRAW_BUFFERS = 1u << 1,
    ZEB_OGL_CAP_MULTISAMPLE_TEXTURE = 1u << 2,
    ZEB_OGL_CAP_NPOT = 1u << 3,
    ZEB_OGL_CAP_ES = 1u << 4,
    ZEB_OGL_CAP_PRIMITIVE_RESTART = 1u << 5,
    ZEB_OGL_CAP_BGRA_TRANSFER = 1u << 6,
    ZEB_OGL_CAP_BGRA_TEXTURE = 1u << 7,
    ZEB_OGL_CAP_SIZED_FORMATS = 1u << 8,
    ZEB_OGL_CAP_RG_TEXTURES = 1u << 9,
    ZEB_OGL_CAP_RGBA16 = 1u << 10,
    ZEB_OGL_CAP_R16 = 1u << 11,
    ZEB_OGL_CAP_RG16 = 1u << 12,
    ZEB_OGL_CAP_HALF_FLOAT = 1u << 13,
    ZEB_OGL_CAP_FLOAT = 1u << 14,
    ZEB_OGL_CAP_RENDER_HALF_FLOAT = 1u << 15,
    ZEB_OGL_CAP_RENDER_FLOAT = 1u << 16,
    ZEB_OGL_CAP_VERSION3 = 1u << 17,
    ZEB_OGL_CAP_STENCIL_TEXTURE = 1u << 18,
    ZEB_OGL_CAP_PACKED_DEPTH_STENCIL = 1u << 19,
    ZEB_OGL_CAP_SRGB = 1u << 20,
    ZEB_OGL_CAP_CORE = 1u << 21,
    ZEB_OGL_CAP_UNIFORM_BUFFER = 1u << 22,
    ZEB_OGL_CAP_VERTEX_ARRAY = 1u << 23,
    ZEB_OGL_CAP_DEFAULT_VERTEX_ARRAY = 1u << 24,
    ZEB_OGL_CAP_UINT_INDEX = 1u << 25,
    ZEB_OGL_CAP_DEPTH24 = 1u << 26,
    ZEB_OGL_CAP_RESERVED27 = 1u << 27,
    ZEB_OGL_CAP_INSTANCING = 1u << 28,
    ZEB_OGL_CAP_BASE_VERTEX = 1u << 29,
    ZEB_OGL_CAP_COMPUTE = 1u << 30,
    ZEB_OGL_CAP_DESKTOP_OR_ES3 = 1u << 31,
};

// Bits of the second capability word.
enum : uint32_t
{
    ZEB_OGL_CAP2_MAP_BUFFER_RANGE = 1u << 0,
    ZEB_OGL_CAP2_FEATURE1 = 1u << 1,
    ZEB_OGL_CAP2_FEATURE22 = 1u << 2,
    ZEB_OGL_CAP2_FEATURE23 = 1u << 3,
    ZEB_OGL_CAP2_SWIZZLE = 1u << 4,
    ZEB_OGL_CAP2_PROGRAM_BINARY = 1u << 5,
    ZEB_OGL_CAP2_PBO = 1u << 7,
    ZEB_OGL_CAP2_ROW_LENGTH = 1u << 8,
    ZEB_OGL_CAP2_TEXTURE_STORAGE = 1u << 9,
    ZEB_OGL_CAP2_TEXTURE_STORAGE_MS = 1u << 10,
    ZEB_OGL_CAP2_BLEND_MINMAX = 1u << 11,
    ZEB_OGL_CAP2_FEATURE29 = 1u << 12,
    ZEB_OGL_CAP2_FENCE = 1u << 13,
    ZEB_OGL_CAP2_COPY_IMAGE = 1u << 14,
    ZEB_OGL_CAP2_EXTERNAL_ESSL3 = 1u << 15,
    ZEB_OGL_CAP2_SAMPLER_OBJECTS = 1u << 16,
    ZEB_OGL_CAP2_VERSION3 = 1u << 17,
    ZEB_OGL_CAP2_LUMINANCE_SWIZZLE = 1u << 18,
    ZEB_OGL_CAP2_VERTEX_TEXTURE_FETCH = 1u << 19,
};

// Multisample support bits.
enum : uint8_t
{
    ZEB_OGL_MS_CORE = 1,
    ZEB_OGL_MS_EXT = 2,
    ZEB_OGL_MS_RENDER_TO_TEXTURE = 4,
};

// GPU identification (values of the device-information block).
struct SZebGpuIdentity
{
    uint32_t vendor = 0;
    uint32_t family = 0;
    uint32_t series = 0;
    uint32_t model = 0;
};

// A GL fence. It is waited on and deleted through the core's table (fences belong to the share
// group), from any thread that has a GL context of the group current.
class CZebOglSyncObject : public CZebSyncObject
{
public:
    CZebOglSyncObject(CZebContext* context, int32_t kind, GLsync handle);
    bool Wait(uint64_t timeout) override;

protected:
    ~CZebOglSyncObject() override;

private:
    CZebOglContextCore* OglCore() const { return static_cast<CZebOglContextCore*>(Core()); }

    int32_t m_kind;
    GLsync m_handle;
};

class CZebOglContext : public CZebContext
{
public:
    CZebOglContext(CZebDevice* device, int32_t option);
    ~CZebOglContext() override;

    bool Initialize(SZebOglContextInitParams* params);

    CZebTexture* CreateTexture(int32_t format, SZebSize size, int32_t sampleCount, int32_t usage) override;
    CZebTexture* CreateTextureFromNative(const SZebNativeHandle& native, int32_t format, SZebSize size,
                                         int32_t sampleCount, int32_t usage) override;
    CZebRenderBuffer* CreateRenderBuffer(int32_t kind, int32_t format, int32_t stencilFormat, SZebSize size,
                                         int32_t sampleCount, int32_t flags) override;
    CZebBuffer* CreateBuffer(int32_t usage, int32_t updateMode, int32_t byteSize) override;
    CZebBuffer* CreateBufferWithData(int32_t usage, int32_t byteSize, const void* data) override;
    CZebShaderResourceBindings*
    CreateShaderResourceBindings(std::vector<SZebResourceBinding>&& entries) override;
    CZebShaderResourceBindings* CreateShaderResourceBindings(const SZebResourceBinding* entries,
                                                             size_t count) override;
    CZebSyncObject* CreateSyncObject() override;
    CZebGraphicsPipelineState* CreateGraphicsPipelineState(const SZebGraphicsPipelineDesc& desc) override;
    CZebComputePipelineState* CreateComputePipelineState(const SZebShaderStage& stage) override;

    // GLSL source selection, compilation, linking and program sharing.
    CNvByteArray SelectShaderSource(const SZebShaderStage& stage, bool rewriteBlocks, int32_t* version = nullptr,
                                    int32_t* variantFlags = nullptr);
    CNvByteArray ComputeProgramKey(const SZebShaderStage* stages, int32_t count, bool rewriteBlocks,
                                   const std::vector<SZebShaderVariable>* vertexInputs, int32_t* stageFlags);
    bool CompileAndAttachShader(GLuint program, const SZebShaderStage& stage, bool rewriteBlocks);
    bool LinkProgram(GLuint program);
    int32_t LoadProgramBinary(GLuint program, const CNvByteArray& key); // 0 loaded, 1 not loaded
    void SaveProgramBinary(GLuint program, const CNvByteArray& key);
    SZebOglProgram* AcquireCachedProgram(const CNvByteArray& key);
    SZebOglProgram* InsertCachedProgram(const CNvByteArray& key);
    void ReleaseCachedProgram(SZebOglProgram* program);
    void BindUniformBlocks(const std::vector<SZebShaderBlock>& blocks, SZebOglProgram* record, int32_t stageFlags,
                           bool rewriteBlocks, std::unordered_set<GLuint>& seenBlocks,
                           std::unordered_set<GLint>& seenLocations);
    void ResolveSamplerLocations(const SZebShaderVariable& sampler, GLuint program,
                                 std::vector<SZebOglSamplerUniform>& samplers);
    void CheckVaryingNames(const CZebShaderDesc* vertex, const CZebShaderDesc* fragment);
    // Deletes the cached shaders now when the GL context is current here, otherwise queues them.
    void ReleaseShaderCaches();
    const std::vector<int32_t>& GlslVersions();
    bool EmulatesUniformBlocks() const { return m_emulateUniformBlocks; }
    // Profile value of program-binary cache files: 2 for OpenGL ES, 0 desktop, plus 1 for core.
    int32_t ProfileCode() const { return (IsES() ? 2 : 0) + (IsCoreProfile() ? 1 : 0); }
    size_t CachedProgramCount() const;
    size_t CachedShaderCount(int32_t slot) const;
    bool IsFeatureSupported(int32_t id) const override;
    int32_t GetLimit(int32_t id) const override;
    bool GetBackendFlag(int32_t id) const override;
    bool GetTextureFormatCaps(int32_t format) const override;
    bool GetRenderBufferFormatCaps(int32_t format) const override;
    bool PlatformMakeCurrent() override;
    void PlatformDoneCurrent() override;
    CZebSampler* CreateSampler(const SZebSamplerDesc& desc) override;
    CZebCommandBuffer* GetCommandBuffer() override;
    void ReleaseBackendCaches() override;
    void DoCommitBufferUploads() override;
    bool DoClearTexture(CZebTexture* texture, const SZebClearValue& value, int32_t x, int32_t y,
                        int32_t width, int32_t height, int32_t face, int32_t level) override;
    bool DoClearRenderBuffer(CZebRenderBuffer* renderBuffer, const SZebClearValue& value, int32_t x,
                             int32_t y, int32_t width, int32_t height) override;
    bool DoUploadTextureImage(CZebTexture* texture, const void* source, int32_t pitch, int32_t x, int32_t y,
                              int32_t width, int32_t height, int32_t face, int32_t level) override;
    bool DoDownloadTextureImage(CZebTexture* texture, void* destination, int32_t pitch, int32_t x, int32_t y,
                                int32_t width, int32_t height, int32_t face, int32_t level) override;
    bool SaveBackendState() override;
    void RestoreBackendState() override;
    bool SharesObjectsWith(const CZebContext* other) const override;

    // Platform context.
    bool MakeGLContextCurrent();
    bool IsGLContextCurrent() const;
    bool GLContextCurrentForTransfer() const;
    CNvOpenGLContext* GLContext() const { return m_glContext; }
    CNvOpenGLFunctions* GL() const { return m_gl; }
    void FlushGLErrors();

    // Capabilities.
    void DetectCapabilities();
    static SZebGpuIdentity IdentifyGpu(const char* vendor, const char* renderer);
    uint32_t Caps() const { return m_caps; }
    uint32_t Caps2() const { return m_caps2; }
    bool HasCap(uint32_t bit) const { return (m_caps & bit) != 0; }
    bool HasCap2(uint32_t bit) const { return (m_caps2 & bit) != 0; }
    uint8_t MultisampleSupport() const { return m_multisampleSupport; }
    int32_t GLMajor() const { return m_glMajor; }
    int32_t GLMinor() const { return m_glMinor; }
    bool IsES() const { return HasCap(ZEB_OGL_CAP_ES); }
    bool IsES2() const { return IsES() && m_glMajor < 3; }
    bool IsCoreProfile() const { return HasCap(ZEB_OGL_CAP_CORE); }
    bool VersionAtLeast(int32_t major, int32_t minor) const
    {
        return m_glMajor > major || (m_glMajor == major && m_glMinor >= minor);
    }
    int32_t MaxTextureSize() const { return m_maxTextureSize; }
    int32_t MaxRenderBufferSize() const { return m_maxRenderBufferSize; }
    int32_t MaxDrawBuffers() const { return m_maxDrawBuffers; }
    int32_t MaxColorAttachments() const { return m_maxColorAttachments; }
    int32_t MaxVertexAttribs() const { return m_maxVertexAttribs; }
    int32_t MaxTextureUnits() const { return m_maxTextureUnits; }
    int32_t MaxSamples() const { return m_maxSamples; }
    const std::string& Vendor() const { return m_vendor; }
    const std::string& Renderer() const { return m_renderer; }
    SZebGpuIdentity GpuIdentity() const;
    GLuint PlaceholderTexture() const { return m_placeholderTexture; }
    GLuint DefaultVertexArray() const { return m_defaultVertexArray; }
    GLuint DrawFramebuffer() const { return m_drawFramebuffer; }
    GLuint ReadFramebuffer() const { return m_readFramebuffer; }
    bool UseFinishForSync() const { return m_useFinishForSync; }
    void SetUseFinishForSync(bool enabled) { m_useFinishForSync = enabled; }

    // State cache (the last argument forces the GL call).
    void SetActiveTexture(int32_t unit, bool force = false);
    void SetBlendColor(float r, float g, float b, float a, bool force = false);
    void SetBlendEnabled(bool enabled, bool force = false);
    void SetBlendEquation(GLenum color, GLenum alpha, bool force = false);
    void SetBlendFunc(GLenum srcColor, GLenum dstColor, GLenum srcAlpha, GLenum dstAlpha, bool force = false);
    void SetClearColor(float r, float g, float b, float a, bool force = false);
    void SetColorMask(bool r, bool g, bool b, bool a, bool force = false);
    void SetCullEnabled(bool enabled, bool force = false);
    void SetCullFace(GLenum mode, bool force = false);
    void SetClearDepth(float depth, bool force = false);
    void SetDepthFunc(GLenum func, bool force = false);
    void SetDepthMask(bool enabled, bool force = false);
    void SetDepthRange(float nearValue, float farValue, bool force = false);
    void SetDepthTestEnabled(bool enabled, bool force = false);
    void SetDrawBuffers(int32_t count, const GLenum* buffers, bool force = false);
    void SetReadBuffer(GLenum buffer, bool force = false);
    void SetFrontFace(GLenum mode, bool force = false);
    void SetPolygonOffset(float factor, float units, bool force = false);
    void SetPolygonOffsetFillEnabled(bool enabled, bool force = false);
    void UseProgram(GLuint program, bool force = false);
    void SetScissorTestEnabled(bool enabled, bool force = false);
    void SetClearStencil(int32_t value, bool force = false);
    void SetStencilFunc(bool front, GLenum func, int32_t ref, uint32_t mask, bool force = false);
    void SetStencilMask(bool front, uint32_t mask, bool force = false);
    void SetStencilOp(bool front, GLenum sfail, GLenum dpfail, GLenum dppass, bool force = false);
    void SetStencilTestEnabled(bool enabled, bool force = false);
    void SetVertexAttribArrayEnabled(int32_t index, bool enabled, bool force = false);
    void SetVertexAttribDivisor(int32_t index, uint32_t divisor, bool force = false);
    void SetViewport(int32_t x, int32_t y, int32_t width, int32_t height, bool force = false);
    void SetPixelStore(GLenum pname, int32_t value, bool force = false);
    void BindBuffer(GLenum target, GLuint buffer, bool force = false);
    void BindSampler(int32_t unit, GLuint sampler, bool force = false);
    void BindVertexArray(GLuint array, bool force = false);
    void FramebufferRenderbuffer(GLenum attachment, GLuint renderBuffer, bool force = false);
    void FramebufferTexture2D(GLenum attachment, GLenum target, GLuint texture, int32_t level,
                              int32_t samples, bool force = false);
    bool ResetGLState(bool force);
    void InvalidateStateCache();
    // Forgetting cached records that name objects being deleted.
    void ForgetBufferBindings();
    void ForgetSamplerBindings(GLuint sampler);
    void ForgetTextureAttachments(GLuint texture);
    void ForgetRenderBufferAttachments();
    // Tracking limits of the cache.
    int32_t TrackedTextureUnits() const;
    int32_t TrackedVertexAttribs() const;
    int32_t TrackedDrawBuffers() const;
    int32_t TrackedColorAttachments() const;

    // Resources written by shaders since the last memory barrier.
    void MarkIncoherentWrite(CZebResource* resource);
    bool IsIncoherentWrite(CZebResource* resource) const;
    void ClearIncoherentWrite(CZebResource* resource);
    bool HasIncoherentWrites() const { return !m_incoherentWrites.empty(); }

    // GL objects whose holders were released where they could not be deleted (a wrong thread, or
    // without the GL context current): deleted later through this context, or through the next
    // context of the share group when this one is gone.
    using EDeferredKind = EZebOglDeferredKind;
    void DeferDeletion(EDeferredKind kind, uintptr_t name);
    // With the GL context current: deletes the queued names of this context and those left to the
    // share group by contexts that are gone.
    void DeleteDeferredObjects();
    CZebOglContextCore* OglCore() const { return m_oglCore; }

    // After each submitted drawing pass, with the GL context current: counts the earlier passes
    // whose fences have passed as render progress and fences this one. Waits for a picture read
    // that count, so that a long pass drawn in software shows its work as it completes.
    void NoteCompletedPasses();
    // Makes every submitted drawing pass last this much longer (0: off), as a software driver on a
    // busy machine would: for tests of the waits that follow drawing.
    static void SetPassDelayForTesting(int32_t milliseconds);

private:
    bool CreateDefaultObjects();
    void BindContextFramebuffers();
    void DetectMultisampleSupport();
    void BarrierBeforeTextureAccess(CZebResource* texture);
    // Applies the row layout of a transfer; returns false when the temporary path must be used,
    // having set the tight layout that path's buffer has.
    bool ApplyRowLayout(bool pack, int32_t pitch, int32_t rowBytes, int32_t bytesPerTexel);
    void DetachExtraColorAttachments(int32_t first);
    // The shared body of the glEnable/glDisable setters of the state cache.
    void SetCapabilityEnabled(GLenum capability, uint32_t validBit, bool& cached, bool enabled, bool force);
    // Deletes the pass fences (GL current) or leaves them to the deferred deletions.
    void ReleasePassFences(bool glCurrent);

    CZebOglContextCore* m_oglCore; // the base's core
    CNvOpenGLContext* m_glContext = nullptr;
    bool m_ownsGLContext = false;
    CNvOpenGLFunctions* m_gl = nullptr; // the core's table once initialised
    std::string m_vendor;
    std::string m_renderer;
    int32_t m_glMajor = 2;
    int32_t m_glMinor = 0;
    int32_t m_maxTextureSize = 2048;
    int32_t m_maxRenderBufferSize = 2048;
    int32_t m_maxDrawBuffers = 1;
    int32_t m_maxColorAttachments = 1;
    int32_t m_maxVertexAttribs = 8;
    int32_t m_maxTextureUnits = 8;
    int32_t m_maxUniformBlocks = 0;
    int32_t m_maxStorageBlocks = 0;
    uint8_t m_multisampleSupport = 0;
    int32_t m_maxSamples = 0;
    int32_t m_computeLimits[5] = {0, 0, 0, 0, 0};
    uint32_t m_caps = 8;
    uint32_t m_caps2 = 0;
    bool m_emulateUniformBlocks = false;
    bool m_useFinishForSync = false;
    bool m_backendFlags[2] = {false, false};
    GLuint m_placeholderTexture = 0;
    GLuint m_drawFramebuffer = 0;
    GLuint m_readFramebuffer = 0;
    GLuint m_defaultVertexArray = 0;
    CZebOglCommandBuffer* m_commandBuffer = nullptr;
    std::unordered_set<CZebResource*> m_incoherentWrites;
    // Fences after drawing passes not yet seen passed, oldest first.
    std::vector<GLsync> m_passFences;

    // State cache.
    struct SAttachmentRecord
    {
        bool valid = false;
        bool isRenderBuffer = false;
        GLuint renderBuffer = 0;
        GLenum target = 0;
        GLuint texture = 0;
        int32_t level = 0;
        int32_t samples = 0;
    };
    uint32_t m_validA = 0;
    uint32_t m_validB = 0;
    int32_t m_drawBufferCount = 0;
    GLenum m_drawBuffers[4] = {};
    GLenum m_readBuffer = 0;
    int32_t m_viewport[4] = {};
    float m_clearColor[4] = {};
    bool m_colorMask[4] = {};
    bool m_blendEnabled = false;
    GLenum m_blendEquation[2] = {};
    GLenum m_blendFunc[4] = {};
    float m_blendColor[4] = {};
    bool m_depthTest = false;
    float m_depthRange[2] = {};
    float m_clearDepth = 0;
    GLenum m_depthFunc = 0;
    bool m_depthMask = false;
    bool m_polygonOffsetFill = false;
    float m_polygonOffset[2] = {};
    bool m_stencilTest = false;
    int32_t m_clearStencil = 0;
    uint32_t m_stencilMask[2] = {};
    GLenum m_stencilFunc[2] = {};
    int32_t m_stencilRef[2] = {};
    uint32_t m_stencilFuncMask[2] = {};
    GLenum m_stencilOp[2][3] = {};
    bool m_scissorTest = false;
    bool m_cullEnabled = false;
    GLenum m_cullFace = 0;
    GLenum m_frontFace = 0;
    GLuint m_vertexArray = 0;
    int32_t m_activeTexture = 0;
    int32_t m_unpackAlignment = 0;
    int32_t m_unpackRowLength = 0;
    int32_t m_packAlignment = 0;
    int32_t m_packRowLength = 0;
    GLuint m_program = 0;
    GLuint m_bufferBindings[6] = {};    // array, element, uniform, storage, unpack, pack
    SAttachmentRecord m_attachments[6]; // colour 0..3, depth, stencil
    bool m_samplerValid[8] = {};
    GLuint m_samplers[8] = {};
    bool m_divisorValid[8] = {};
    uint32_t m_divisors[8] = {};
    bool m_attribEnabledValid[8] = {};
    bool m_attribEnabled[8] = {};
};

// Program records and shader caches of a context core; freeing them makes no GL call.
SZebOglProgramRegistry* ZebOglNewProgramRegistry();
void ZebOglDeleteProgramRegistry(SZebOglProgramRegistry* registry);
// Drops one use of a program record, on any thread; the GL program to delete when it was the last
// use (the record is gone then), otherwise 0.
GLuint ZebOglReleaseProgramRecord(SZebOglProgramRegistry* registry, SZebOglProgram* record);
// Drains pending GL errors of the calling thread's current GL context (outside any render context).
void NvFlushGLErrors();
