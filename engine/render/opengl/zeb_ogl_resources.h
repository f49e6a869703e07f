#pragma once
// OpenGL implementations of the abstraction's buffers, textures, samplers and render buffers. Each
// wraps one or two GL names and the GL enums derived from the abstract description. GL objects are
// created only on the thread that owns the context and deleted there with its GL context current;
// released anywhere else, their names wait in the context's core (see zeb_ogl_context_core.h).

#include "engine/render/abstraction/zeb_resource.h"
#include "engine/render/opengl/nv_opengl_functions.h"

#include <mutex>

class CZebOglContext;

#ifndef GL_TEXTURE_EXTERNAL_OES
#define GL_TEXTURE_EXTERNAL_OES 0x8D65
#endif
#ifndef GL_LUMINANCE
#define GL_LUMINANCE 0x1909
#endif
#ifndef GL_LUMINANCE_ALPHA
#define GL_LUMINANCE_ALPHA 0x190A
#endif

// GL enums of a texture format.
struct SZebOglTextureFormat
{
    GLenum baseFormat;
    GLenum internalFormat;
    GLenum transferFormat;
    GLenum transferType;
};
SZebOglTextureFormat ZebOglTextureFormat(const CZebOglContext* context, int32_t format);

using SZebOglNativeTexture = SZebNativeHandle;

class CZebOglBuffer : public CZebBuffer
{
public:
    CZebOglBuffer(CZebContext* context, int32_t usage, int32_t updateMode, int32_t byteSize);
    // initialData: the buffer's first contents (byteSize bytes), given to the GL with its storage.
    bool Init(const void* initialData = nullptr);
    bool IsValidImpl() const override;

    GLuint Name(int32_t index) const { return m_names[index]; }
    GLenum Target() const { return m_target; }
    bool IsClientSide() const { return m_clientSide; }
    bool IsDoubleBuffered() const { return m_doubleBuffered; }
    int32_t CurrentCopy() const { return m_currentCopy; }
    void FlipCurrentCopy() { m_currentCopy ^= 1; }
    bool Uploaded(int32_t index) const { return m_uploaded[index]; }
    void ClearUploaded() { m_uploaded[0] = m_uploaded[1] = false; }
    uint8_t* HostCopy() const { return m_hostCopy; }
    int32_t DirtyOffset() const { return m_dirtyOffset; }
    int32_t DirtySize() const { return m_dirtySize; }
    void WidenDirtyRange(int32_t offset, int32_t size);
    // Used by command execution: GL names made on first use (uniform and client-side buffers),
    // the dirty range once sent, and copies once uploaded.
    GLuint* MutableNames() { return m_names; }
    void ClearDirtyRange() { m_dirtyOffset = m_dirtySize = 0; }
    void SetUploaded(int32_t index) { m_uploaded[index] = true; }

protected:
    ~CZebOglBuffer() override;

private:
    CZebOglContext* OglContext() const;

    GLuint m_names[2] = {0, 0};
    bool m_uploaded[2] = {false, false};
    bool m_clientSide = false;
    bool m_doubleBuffered = false;
    int32_t m_currentCopy = 1;
    GLenum m_target = 0;
    uint8_t* m_hostCopy = nullptr;
    int32_t m_dirtyOffset = 0;
    int32_t m_dirtySize = 0;
};

class CZebOglTexture : public CZebTexture
{
public:
    CZebOglTexture(CZebContext* context, int32_t format, SZebSize size, int32_t sampleCount, int32_t usage);
    bool Init();
    bool InitFromNative(const SZebOglNativeTexture& native);
    bool ResolveTargetAndFormat();
    bool IsValidImpl() const override { return m_name != 0; }
    bool IsBottomUp() const override { return m_bottomUp != 0; }
    SZebNativeHandle GetNativeHandle() const override;

    void SetGLFilterParams(GLint minFilter, GLint magFilter);
    void SetGLSamplingParams(GLint minFilter, GLint magFilter, GLint wrapS, GLint wrapT);
    void ForgetSamplingParams();
    // Before rendering into a texture without mipmaps: a min filter that needs mipmaps (or none
    // set yet) becomes GL_NEAREST, so the texture is complete when it is sampled later. The texture
    // must be bound on the active unit. True when the filter was changed.
    bool MakeBaseLevelComplete();
    bool HasBaseLevelMinFilter();

    GLuint Name() const { return m_name; }
    GLenum Target() const { return m_target; }
    const SZebOglTextureFormat& GLFormat() const { return m_glFormat; }
    int32_t MipLevelCount() const { return m_mipLevels; }
    void SetBottomUp(bool bottomUp) { m_bottomUp = bottomUp ? 1 : 0; }
    bool OwnsName() const { return m_ownsName; }

protected:
    ~CZebOglTexture() override;

private:
    CZebOglContext* OglContext() const;
    // Storage of the bound texture; false leaves the name for Init to delete.
    bool AllocateGLStorage();

    GLuint m_name = 0;
    bool m_ownsName = true;
    GLenum m_target = GL_TEXTURE_2D;
    SZebOglTextureFormat m_glFormat = {};
    int32_t m_mipLevels = 1;
    std::mutex m_paramsLock;
    GLint m_params[4] = {0, 0, 0, 0}; // min, mag, wrap S, wrap T
    int32_t m_bottomUp = 1;
};

class CZebOglSampler : public CZebSampler
{
public:
    CZebOglSampler(CZebContext* context, const SZebSamplerDesc& desc);
    bool IsValidImpl() const override;

    GLint MinFilter() const { return m_minFilter; }
    GLint MagFilter() const { return m_magFilter; }
    GLint WrapS() const { return m_wrapS; }
    GLint WrapT() const { return m_wrapT; }
    GLuint Name() const { return m_name; }

protected:
    ~CZebOglSampler() override;

private:
    CZebOglContext* OglContext() const;

    GLint m_minFilter;
    GLint m_magFilter;
    GLint m_wrapS;
    GLint m_wrapT;
    GLuint m_name = 0;
    bool m_hasSamplerObjects = false;
};

class CZebOglRenderBuffer : public CZebRenderBuffer
{
public:
    CZebOglRenderBuffer(CZebContext* context, int32_t kind, int32_t format, int32_t stencilFormat,
                        SZebSize size, int32_t sampleCount, int32_t flags);
    bool Init();
    bool AllocateStorage(GLenum internalFormat, bool checkErrors);
    bool IsValidImpl() const override { return m_names[0] != 0 || m_names[1] != 0; }

    GLuint Name(int32_t index) const { return m_names[index]; }
    bool IsPacked() const { return m_packed; }
    bool UsesEXTMultisample() const { return m_usesEXTMultisample; }

protected:
    ~CZebOglRenderBuffer() override;

private:
    CZebOglContext* OglContext() const;
    void DeleteNames();

    GLuint m_names[2] = {0, 0};
    bool m_packed = false;
    bool m_usesEXTMultisample = false;
};
