/*
 * Wraps OpenGL buffers, textures, samplers and render buffers as engine resources and ties the
 * life of their GL names to the context they belong to. Buffers, textures and render buffers are
 * set up in two steps: the constructor passes the parameters to the base class, then Init() checks
 * them against the context's capabilities and limits, creates names and allocates storage.
 * Samplers do all of this in their constructor. Textures and colour render buffers take their GL
 * formats from one shared table. The destructors ask the context core for the release site, then
 * either delete the names at once and make the context forget its records of them, or queue the
 * names for later deletion.
 */
#include "engine/render/opengl/zeb_ogl_resources.h"

#include "engine/foundation/nv_log.h"
#include "engine/render/opengl/zeb_ogl_context.h"

#include <cstdlib>
#include <cstring>

// Maps an engine format to the GL formats used for allocation and upload. A null context is
// accepted and counts as having none of the capabilities, so the L8 and LA8 cases then yield the
// luminance formats. An unknown format is not an error: it falls through to 8-bit RGBA.
SZebOglTextureFormat ZebOglTextureFormat(const CZebOglContext* context, int32_t format)
{
    const bool sized = context && context->HasCap(ZEB_OGL_CAP_SIZED_FORMATS);
    const bool core = context && context->IsCoreProfile();
    const bool bgraInternal = context && context->HasCap(ZEB_OGL_CAP_BGRA_TEXTURE);
    switch (format) {
    case ZEB_FORMAT_BGRA8:
        // The transfer format stays GL_BGRA even where the storage is RGBA, so the pixel data
        // keeps its blue-first byte order and GL reorders the channels on upload.
        return {bgraInternal ? GLenum(GL_BGRA_EXT) : GLenum(GL_RGBA),
                sized ? GLenum(GL_RGBA8) : GLenum(GL_RGBA), GL_BGRA, GL_UNSIGNED_BYTE};
    case ZEB_FORMAT_R8:
        return {GL_R8, GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    // Core profiles have no luminance formats, so one-channel data goes into a red texture there.
    // AllocateGLStorage() then sets a swizzle so that shaders still read it as luminance; the two
    // places must be changed together.
    case ZEB_FORMAT_L8:
        return core ? SZebOglTextureFormat{GL_R8, GL_R8, GL_RED, GL_UNSIGNED_BYTE}
                    : SZebOglTextureFormat{GL_LUMINANCE, GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE};
    case ZEB_FORMAT_RG8:
        return {GL_RG8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    // Same scheme with two channels: in a core profile luminance sits in red and alpha in green,
    // and the swizzle in AllocateGLStorage() puts them back.
    case ZEB_FORMAT_LA8:
        return core ? SZebOglTextureFormat{GL_RG8, GL_RG8, GL_RG, GL_UNSIGNED_BYTE}
                    : SZebOglTextureFormat{GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA,
                                           GL_UNSIGNED_BYTE};
    case ZEB_FORMAT_RGBA16:
        return {GL_RGBA16, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT};
    case ZEB_FORMAT_R16:
        return {GL_R16, GL_R16, GL_RED, GL_UNSIGNED_SHORT};
    case ZEB_FORMAT_RG16:
        return {GL_RG16, GL_RG16, GL_RG, GL_UNSIGNED_SHORT};
    case ZEB_FORMAT_RGBA16F:
        return {GL_RGBA16F, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case ZEB_FORMAT_R16F:
        return {GL_R16F, GL_R16F, GL_RED, GL_HALF_FLOAT};
    case ZEB_FORMAT_RG16F:
        return {GL_RG16F, GL_RG16F, GL_RG, GL_HALF_FLOAT};
    case ZEB_FORMAT_RGBA32F:
        return {GL_RGBA32F, GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case ZEB_FORMAT_R32F:
        return {GL_R32F, GL_R32F, GL_RED, GL_FLOAT};
    case ZEB_FORMAT_D16:
        return {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT};
    case ZEB_FORMAT_D24:
        return {GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT};
    case ZEB_FORMAT_D24S8:
        // Depth and stencil share one 32-bit word per pixel, 24 bits of depth and 8 of stencil,
        // which is why the transfer type is a packed one.
        return {GL_DEPTH24_STENCIL8, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8};
    case ZEB_FORMAT_D32F:
        return {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT};
    case ZEB_FORMAT_S8:
        return {GL_STENCIL_INDEX8, GL_STENCIL_INDEX8, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE};
    case ZEB_FORMAT_S16:
        return {GL_STENCIL_INDEX16, GL_STENCIL_INDEX16, GL_STENCIL_INDEX, GL_UNSIGNED_SHORT};
    default:
        return {GL_RGBA, sized ? GLenum(GL_RGBA8) : GLenum(GL_RGBA), GL_RGBA, GL_UNSIGNED_BYTE};
    }
}

// ---- buffers ----

CZebOglBuffer::CZebOglBuffer(CZebContext* context, int32_t usage, int32_t updateMode, int32_t byteSize)
    : CZebBuffer(context, usage, updateMode, byteSize)
{
}

CZebOglContext* CZebOglBuffer::OglContext() const
{
    return static_cast<CZebOglContext*>(GetContext());
}

// Picks one of three layouts: a host copy with no GL object (uniform buffers and client-side
// vertex data), two GL objects plus a host copy (small dynamic buffers), or a single GL object.
// IsValidImpl() relies on this choice to know which member proves that the setup worked.
bool CZebOglBuffer::Init(const void* initialData)
{
    CZebOglContext* context = OglContext();
    if (!context)
        return false;
    // A zero or negative size becomes 64 bytes, so the allocations below are not asked for an
    // empty or negative amount.
    if (m_byteSize <= 0)
        m_byteSize = 64;
    if ((m_usage & ZEB_BUFFER_USAGE_STORAGE) && !context->HasCap(ZEB_OGL_CAP_COMPUTE)) {
        NvError() << "Shader storage buffer is not supported!";
        return false;
    }
    // Errors left over from earlier GL calls would otherwise be blamed on the BufferData() calls
    // below.
    context->FlushGLErrors();
    if (m_usage & ZEB_BUFFER_USAGE_UNIFORM) {
        // The uniform flag must stand alone, because such a buffer gets no GL object here that
        // another usage could bind.
        if (m_usage != ZEB_BUFFER_USAGE_UNIFORM) {
            NvError() << "You can't create a multiple usage uniform buffer in OpenGL backend!";
            return false;
        }
        // Uniform data lives in zero-filled host memory; m_names stays untouched and the
        // destructor frees the block.
        m_hostCopy = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(m_byteSize)));
        if (!m_hostCopy)
            return false;
        m_target = GL_UNIFORM_BUFFER;
        return true;
    }
    // Index usage wins over storage, and storage over the rest, when several flags are set. The
    // target decides where the buffer is bound during allocation.
    if (m_usage & ZEB_BUFFER_USAGE_INDEX)
        m_target = GL_ELEMENT_ARRAY_BUFFER;
    else if (m_usage & ZEB_BUFFER_USAGE_STORAGE)
        m_target = GL_SHADER_STORAGE_BUFFER;
    else
        m_target = GL_ARRAY_BUFFER;
    const bool dynamic = m_updateMode == ZEB_BUFFER_UPDATE_DYNAMIC;
    // Dynamic buffers of up to 8192 bytes get two GL copies and a host copy: 8192 bytes still
    // qualifies, 8193 gets a single object. Storage buffers are excluded whatever their size.
    if (dynamic && !(m_usage & ZEB_BUFFER_USAGE_STORAGE) && m_byteSize <= 8192) {
        m_doubleBuffered = true;
        m_currentCopy = 1;
        m_hostCopy = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(m_byteSize)));
        if (!m_hostCopy)
            return false;
        // With a default vertex array, vertex data can be sourced straight from client memory, so
        // the host copy is enough and no GL names are generated. m_doubleBuffered stays set on
        // this path, so test m_clientSide before using m_names.
        if ((m_usage & ZEB_BUFFER_USAGE_VERTEX) && context->HasCap(ZEB_OGL_CAP_DEFAULT_VERTEX_ARRAY)) {
            m_clientSide = true;
            return true;
        }
    }
    CNvOpenGLFunctions* gl = context->GL();
    const int32_t count = m_doubleBuffered ? 2 : 1;
    gl->GenBuffers(count, m_names);
    if (!m_names[0])
        return false;
    GLenum hint;
    // Storage buffers get the READ hints and the others the DRAW hints. A hint guides where the
    // driver places the memory; it does not restrict how the buffer may be used.
    if (m_usage & ZEB_BUFFER_USAGE_STORAGE)
        hint = dynamic ? GL_DYNAMIC_READ : GL_STATIC_READ;
    else
        hint = dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;
    // Both copies of a double-buffered buffer get the same size and the same initial contents.
    // After success the last copy is left bound to m_target.
    for (int32_t i = 0; i < count; ++i) {
        context->BindBuffer(m_target, m_names[i]);
        gl->BufferData(m_target, m_byteSize, initialData, hint);
        const GLenum error = gl->GetError();
        if (error != GL_NO_ERROR) {
            NvErrorF("glBufferData() failed for buffer object with target=0x%x and size=%d! "
                     "errno=0x%x",
                     m_target, m_byteSize, error);
            // One failed copy discards both: the target is unbound first, then all generated names
            // are deleted and zeroed, so IsValidImpl() reports false and the destructor finds no
            // name to delete.
            context->BindBuffer(m_target, 0);
            gl->DeleteBuffers(count, m_names);
            m_names[0] = m_names[1] = 0;
            return false;
        }
    }
    return true;
}

// Uniform and client-side buffers have no GL name by design, so their host copy is the proof of a
// successful Init(). For the others the first name is enough, since a failed Init() zeroes both.
bool CZebOglBuffer::IsValidImpl() const
{
    if ((m_usage & ZEB_BUFFER_USAGE_UNIFORM) || m_clientSide)
        return m_hostCopy != nullptr;
    return m_names[0] != 0;
}

// Grows the pending range to the smallest single span covering the old and the new one, including
// any gap between them. With offset 16 and size 8 pending, adding offset 4 and size 4 gives begin
// 4, ends 24 and 8, and so offset 4 and size 20.
void CZebOglBuffer::WidenDirtyRange(int32_t offset, int32_t size)
{
    // A size of zero or less means nothing is pending. The old offset is then stale and must not
    // take part in the minimum below.
    if (m_dirtySize <= 0) {
        m_dirtyOffset = offset;
        m_dirtySize = size;
        return;
    }
    const int32_t begin = offset < m_dirtyOffset ? offset : m_dirtyOffset;
    const int32_t endA = m_dirtyOffset + m_dirtySize;
    const int32_t endB = offset + size;
    m_dirtyOffset = begin;
    m_dirtySize = (endA > endB ? endA : endB) - begin;
}

// Frees the host copy in every case, then deletes the GL names now or queues them, depending on
// the release site. Without a core there is nowhere to send the names, so the GL part is skipped.
CZebOglBuffer::~CZebOglBuffer()
{
    std::free(m_hostCopy);
    m_hostCopy = nullptr;
    auto* core = static_cast<CZebOglContextCore*>(Core());
    if (!core)
        return;
    const SZebOglReleaseSite site = core->ReleaseSite();
    // Done whether the names are deleted now or later, because this object's address stops being
    // valid either way.
    if (site.owner)
        site.owner->ClearIncoherentWrite(this);
    if (site.deleteNow) {
        bool deleted = false;
        for (GLuint& name : m_names) {
            if (name) {
                site.owner->GL()->DeleteBuffers(1, &name);
                name = 0;
                deleted = true;
            }
        }
        // GL may hand a deleted name out again. A remembered binding of the old buffer would then
        // match the new one and its bind could be skipped.
        if (deleted)
            site.owner->ForgetBufferBindings();
        return;
    }
    // Deletions now would reach no GL context (or a foreign one): the owner deletes the names when
    // it has its GL context current, or the share group's next context once the owner is gone.
    if (site.wrongThread)
        NvError() << "You are trying to release an OpenGL buffer object from a wrong thread!";
    for (GLuint name : m_names)
        core->DeferDeletion(EZebOglDeferredKind::Buffer, name);
}

// ---- textures ----

CZebOglTexture::CZebOglTexture(CZebContext* context, int32_t format, SZebSize size, int32_t sampleCount,
                               int32_t usage)
    : CZebTexture(context, format, size, sampleCount, usage)
{
}

CZebOglContext* CZebOglTexture::OglContext() const
{
    return static_cast<CZebOglContext*>(GetContext());
}

// Settles size, target, mip count and GL format without making a GL object, so that Init() and
// InitFromNative() share the same rules. It must succeed before m_target or m_glFormat is used.
bool CZebOglTexture::ResolveTargetAndFormat()
{
    CZebOglContext* context = OglContext();
    if (!context)
        return false;
    // One bad dimension resets both: 0x256 becomes 1x1, not 1x256.
    if (m_size.width < 1 || m_size.height < 1)
        m_size = SZebSize{1, 1};
    // Multisampling excludes mipmaps, cube maps and load/store. Refusing these here lets the
    // target choice below and the branches of AllocateGLStorage() treat them as separate cases.
    if (m_sampleCount > 1) {
        if (!context->HasCap(ZEB_OGL_CAP_MULTISAMPLE_TEXTURE)) {
            NvError() << "Multisampled texture is not supported!";
            return false;
        }
        if (m_usage & ZEB_TEXTURE_USAGE_MIPMAPPED) {
            NvError() << "Multisampled Mipmap texture is not supported!";
            return false;
        }
        if (m_usage & ZEB_TEXTURE_USAGE_CUBE_MAP) {
            NvError() << "Multisampled cube map is not supported!";
            return false;
        }
        if (m_usage & ZEB_TEXTURE_USAGE_LOAD_STORE) {
            NvError() << "Multisampled texture can't be used with load/store!";
            return false;
        }
    }
    // The order matters: external usage overrides a cube map, and both come before the sample
    // count is looked at.
    if (m_usage & ZEB_TEXTURE_USAGE_EXTERNAL)
        m_target = GL_TEXTURE_EXTERNAL_OES;
    else if (m_usage & ZEB_TEXTURE_USAGE_CUBE_MAP)
        m_target = GL_TEXTURE_CUBE_MAP;
    else if (m_sampleCount > 1)
        m_target = GL_TEXTURE_2D_MULTISAMPLE;
    else
        m_target = GL_TEXTURE_2D;
    m_mipLevels = (m_usage & ZEB_TEXTURE_USAGE_MIPMAPPED) ? ZebMipLevelCount(m_size.width, m_size.height) : 1;
    m_glFormat = ZebOglTextureFormat(context, m_format);
    return true;
}

// Checks the limits, creates the name and allocates its storage. On success the texture is left
// bound to m_target; on failure m_name is 0 again.
bool CZebOglTexture::Init()
{
    if (!ResolveTargetAndFormat())
        return false;
    CZebOglContext* context = OglContext();
    // Sizes and sample counts past the driver's limits are refused here: some drivers abort the
    // process inside the storage call instead of answering with an error.
    const int32_t maxSize = context->MaxTextureSize();
    if (m_size.width > maxSize || m_size.height > maxSize) {
        NvErrorF("Texture size %dx%d exceeds the maximum texture size %d!", m_size.width, m_size.height,
                 maxSize);
        return false;
    }
    if (m_sampleCount > 1 && m_sampleCount > context->MaxSamples()) {
        NvErrorF("Texture sample count %d exceeds the maximum sample count %d!", m_sampleCount,
                 context->MaxSamples());
        return false;
    }
    CNvOpenGLFunctions* gl = context->GL();
    gl->GenTextures(1, &m_name);
    if (!m_name)
        return false;
    gl->BindTexture(m_target, m_name);
    if (AllocateGLStorage())
        return true;
    // A texture whose storage could not be made must not pass for a valid one.
    gl->BindTexture(m_target, 0);
    // AllocateGLStorage() may have replaced the name, or left it at 0 when a new one could not be
    // generated, so the member is read again here.
    if (m_name)
        gl->DeleteTextures(1, &m_name);
    m_name = 0;
    context->FlushGLErrors();
    return false;
}

// Allocates storage for the texture currently bound to m_target, preferring immutable storage and
// falling back to glTexImage calls. The contents are left undefined, as no pixels are passed. May
// replace m_name on the single-sample fallback, so callers must not keep the old name across this
// call.
bool CZebOglTexture::AllocateGLStorage()
{
    CZebOglContext* context = OglContext();
    CNvOpenGLFunctions* gl = context->GL();
    const bool loadStore = (m_usage & ZEB_TEXTURE_USAGE_LOAD_STORE) != 0;
    bool immutable;
    // Image load/store in OpenGL ES requires immutable textures, so there is no mutable
    // alternative to offer when glTexStorage2D is absent.
    if (loadStore) {
        if (!context->HasCap2(ZEB_OGL_CAP2_TEXTURE_STORAGE)) {
            NvError() << "Try to use texture with load/store without glTexStorage2D!";
            return false;
        }
        immutable = true;
    } else {
        immutable = m_sampleCount > 1 ? context->HasCap2(ZEB_OGL_CAP2_TEXTURE_STORAGE_MS)
                                      : context->HasCap2(ZEB_OGL_CAP2_TEXTURE_STORAGE);
    }
    // glTexStorage2D takes sized internal formats, and the luminance formats from the table are
    // unsized, so these textures go through glTexImage2D.
    if (m_glFormat.baseFormat == GL_LUMINANCE || m_glFormat.baseFormat == GL_LUMINANCE_ALPHA)
        immutable = false;
    context->FlushGLErrors();
    const GLsizei w = m_size.width, h = m_size.height;
    const SZebOglTextureFormat& f = m_glFormat;
    // While a buffer is bound to GL_PIXEL_UNPACK_BUFFER, GL reads the null data pointer of
    // glTexImage2D as offset 0 into that buffer and would copy from it instead of leaving the
    // texture empty.
    auto unbindUnpack = [context]() {
        if (context->HasCap2(ZEB_OGL_CAP2_PBO))
            context->BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    };
    // These flags select the glTexImage path for plain 2D and multisampled textures, either
    // because immutable storage is unavailable or because it has just failed. Mipmapped and cube
    // textures do not use them: a failure there ends the allocation.
    bool fallbackSingle = false, fallbackMulti = false;
    if ((m_usage & (ZEB_TEXTURE_USAGE_MIPMAPPED | ZEB_TEXTURE_USAGE_CUBE_MAP)) && m_sampleCount <= 1) {
        if (immutable) {
            // One call reserves the whole mip chain, and for a cube map all six faces as well.
            gl->TexStorage2D(m_target, m_mipLevels, f.internalFormat, w, h);
            const GLenum error = gl->GetError();
            if (error != GL_NO_ERROR) {
                NvErrorF("glTexStorage2D() failed! errno=0x%x", error);
                return false;
            }
        } else {
            unbindUnpack();
            // Mutable storage has to be specified image by image. A cube map with 9 levels takes 6
            // * 9 = 54 calls; the face targets are consecutive enum values starting at
            // GL_TEXTURE_CUBE_MAP_POSITIVE_X.
            const int faces = (m_usage & ZEB_TEXTURE_USAGE_CUBE_MAP) ? 6 : 1;
            for (int face = 0; face < faces; ++face) {
                const GLenum target = faces == 6 ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : m_target;
                for (int32_t level = 0; level < m_mipLevels; ++level) {
                    const SZebSize s = ZebMipLevelSize(m_size, level);
                    gl->TexImage2D(target, level, static_cast<GLint>(f.internalFormat), s.width, s.height, 0,
                                   f.transferFormat, f.transferType, nullptr);
                    const GLenum error = gl->GetError();
                    if (error != GL_NO_ERROR) {
                        NvErrorF("glTexImage2D() for level %d failed! errno=0x%x", level, error);
                        return false;
                    }
                }
            }
        }
    } else if (immutable) {
        if (m_sampleCount <= 1) {
            gl->TexStorage2D(m_target, 1, f.internalFormat, w, h);
            const GLenum error = gl->GetError();
            if (error != GL_NO_ERROR) {
                NvErrorF("glTexStorage2D() failed! errno=0x%x", error);
                fallbackSingle = true;
            }
        } else {
            gl->TexStorage2DMultisample(m_target, m_sampleCount, f.internalFormat, w, h, GL_TRUE);
            const GLenum error = gl->GetError();
            if (error != GL_NO_ERROR) {
                NvErrorF("glTexStorage2DMultisample() failed! errno=0x%x", error);
                fallbackMulti = true;
            }
        }
    } else if (m_sampleCount <= 1) {
        fallbackSingle = true;
    } else {
        fallbackMulti = true;
    }
    if (fallbackSingle) {
        // When immutable is false no storage call has been made on this name, so it can be used as
        // it is.
        if (immutable) {
            // Storage made immutable by a failed call may not be respecified: start afresh.
            gl->BindTexture(m_target, 0);
            gl->DeleteTextures(1, &m_name);
            m_name = 0;
            gl->GenTextures(1, &m_name);
            if (!m_name)
                return false;
            gl->BindTexture(m_target, m_name);
        }
        unbindUnpack();
        gl->TexImage2D(m_target, 0, static_cast<GLint>(f.internalFormat), w, h, 0, f.transferFormat,
                       f.transferType, nullptr);
        const GLenum error = gl->GetError();
        if (error != GL_NO_ERROR) {
            NvErrorF("glTexImage2D() failed! target=0x%x, intfmt=0x%x, w=%d, h=%d, fmt=0x%x, "
                     "type=0x%x, errno=0x%x",
                     m_target, f.internalFormat, w, h, f.transferFormat, f.transferType, error);
            return false;
        }
    }
    if (fallbackMulti) {
        // The entry point is optional and can be null, so it is tested before the call.
        if (!gl->TexImage2DMultisample)
            return false;
        gl->TexImage2DMultisample(m_target, m_sampleCount, f.internalFormat, w, h, GL_TRUE);
        const GLenum error = gl->GetError();
        if (error != GL_NO_ERROR) {
            NvErrorF("glTexImage2DMultisample() failed! errno=0x%x", error);
            return false;
        }
    }
    // Reached when the table replaced luminance with red. Red is copied to all three colour
    // channels and alpha is fixed at one, so a stored 255 reads as (1, 1, 1, 1) and a stored 0 as
    // (0, 0, 0, 1).
    if (m_format == ZEB_FORMAT_L8 && f.baseFormat != GL_LUMINANCE) {
        gl->TexParameteri(m_target, GL_TEXTURE_SWIZZLE_R, GL_RED);
        gl->TexParameteri(m_target, GL_TEXTURE_SWIZZLE_G, GL_RED);
        gl->TexParameteri(m_target, GL_TEXTURE_SWIZZLE_B, GL_RED);
        gl->TexParameteri(m_target, GL_TEXTURE_SWIZZLE_A, GL_ONE);
    } else if (m_format == ZEB_FORMAT_LA8 && f.baseFormat != GL_LUMINANCE_ALPHA) {
        gl->TexParameteri(m_target, GL_TEXTURE_SWIZZLE_R, GL_RED);
        gl->TexParameteri(m_target, GL_TEXTURE_SWIZZLE_G, GL_RED);
        gl->TexParameteri(m_target, GL_TEXTURE_SWIZZLE_B, GL_RED);
        gl->TexParameteri(m_target, GL_TEXTURE_SWIZZLE_A, GL_GREEN);
    }
    return true;
}

// Adopts a texture created elsewhere. No storage is allocated and no GL parameter is changed, so
// size, format and usage must already describe the real texture. m_name is set after the checks
// pass, which leaves it untouched on failure.
bool CZebOglTexture::InitFromNative(const SZebOglNativeTexture& native)
{
    // GL names are 32 bits wide, so the upper half of the handle is dropped. A handle whose lower
    // half is zero is rejected.
    const GLuint name = static_cast<GLuint>(native.handle & 0xFFFFFFFFu);
    if (!name || !ResolveTargetAndFormat())
        return false;
    m_name = name;
    // A target supplied with the handle overrides the one derived from the usage flags.
    if (native.target)
        m_target = native.target;
    m_bottomUp = native.bottomUp ? 1 : 0;
    // The name stays the property of whoever created it; the destructor checks this flag and
    // leaves the GL texture alive.
    m_ownsName = false;
    return true;
}

SZebNativeHandle CZebOglTexture::GetNativeHandle() const
{
    SZebNativeHandle h;
    h.handle = m_name;
    return h;
}

// Sets the two filters and leaves the wrap modes alone. glTexParameteri acts on the bound texture,
// so this one must be bound to m_target on the active unit, or another texture is changed while
// m_params records the value here.
void CZebOglTexture::SetGLFilterParams(GLint minFilter, GLint magFilter)
{
    CZebOglContext* context = OglContext();
    if (!context)
        return;
    std::lock_guard<std::mutex> lock(m_paramsLock);
    if (m_params[0] != minFilter) {
        context->GL()->TexParameteri(m_target, GL_TEXTURE_MIN_FILTER, minFilter);
        m_params[0] = minFilter;
    }
    if (m_params[1] != magFilter) {
        context->GL()->TexParameteri(m_target, GL_TEXTURE_MAG_FILTER, magFilter);
        m_params[1] = magFilter;
    }
}

// Same caching and same binding requirement as SetGLFilterParams(), extended to the wrap modes.
// m_params is indexed as min filter, mag filter, wrap S, wrap T, and both methods depend on that
// order.
void CZebOglTexture::SetGLSamplingParams(GLint minFilter, GLint magFilter, GLint wrapS, GLint wrapT)
{
    CZebOglContext* context = OglContext();
    if (!context)
        return;
    const GLenum names[4] = {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER, GL_TEXTURE_WRAP_S,
                             GL_TEXTURE_WRAP_T};
    const GLint values[4] = {minFilter, magFilter, wrapS, wrapT};
    std::lock_guard<std::mutex> lock(m_paramsLock);
    for (int i = 0; i < 4; ++i) {
        if (m_params[i] != values[i]) {
            context->GL()->TexParameteri(m_target, names[i], values[i]);
            m_params[i] = values[i];
        }
    }
}

// Zero is not a valid value for any of the four parameters, so the next setter call finds a
// mismatch and sends the values to GL again. Needed when the GL state may have been changed
// without going through the setters.
void CZebOglTexture::ForgetSamplingParams()
{
    std::lock_guard<std::mutex> lock(m_paramsLock);
    for (GLint& p : m_params)
        p = 0;
}

// Deletes or queues the name if this object owns it; an adopted name is simply dropped. The
// context forgets its attachments of the texture after an immediate deletion.
CZebOglTexture::~CZebOglTexture()
{
    auto* core = static_cast<CZebOglContextCore*>(Core());
    if (!core)
        return;
    const SZebOglReleaseSite site = core->ReleaseSite();
    if (site.owner)
        site.owner->ClearIncoherentWrite(this);
    if (site.deleteNow) {
        DisposeSyncObject();
        if (m_name && m_ownsName) {
            site.owner->GL()->DeleteTextures(1, &m_name);
            // Not only render targets: clears attach any texture through the cache, and a
            // recycled name must never match a stale record.
            site.owner->ForgetTextureAttachments(m_name);
        }
        // Cleared last, because ForgetTextureAttachments() above still needs the value.
        m_name = 0;
        return;
    }
    if (site.wrongThread)
        NvWarning() << "You are trying to release an OpenGL texture in a wrong thread!";
    if (m_name && m_ownsName)
        core->DeferDeletion(EZebOglDeferredKind::Texture, m_name);
    m_name = 0;
}

// ---- samplers ----

namespace {

// The value 2 selects linear filtering; all others, including unknown ones, give nearest.
GLint GLFilter(int32_t value)
{
    return value == 2 ? GL_LINEAR : GL_NEAREST;
}

// The value 1 repeats and 2 mirrors; all others clamp to the edge.
GLint GLWrap(int32_t value)
{
    return value == 1 ? GL_REPEAT : value == 2 ? GL_MIRRORED_REPEAT : GL_CLAMP_TO_EDGE;
}

} // namespace

// Translates the description to GL enums and, where sampler objects exist, stores them in one. The
// enums are kept in members in both cases; without sampler objects the same four values have to be
// set on the texture itself.
CZebOglSampler::CZebOglSampler(CZebContext* context, const SZebSamplerDesc& desc) : CZebSampler(context, desc)
{
    m_minFilter = GLFilter(desc.minFilter);
    m_magFilter = GLFilter(desc.magFilter);
    // Remembered before m_minFilter is overwritten. GL folds the mip mode into the minification
    // filter: a minFilter of 2 with mipmapMode 1 gives GL_LINEAR_MIPMAP_NEAREST, while other mip
    // modes than 1 and 2 leave plain GL_LINEAR. Magnification has no mip variants.
    const bool linearMin = m_minFilter == GL_LINEAR;
    if (desc.mipmapMode == 1)
        m_minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else if (desc.mipmapMode == 2)
        m_minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    m_wrapS = GLWrap(desc.addressU);
    m_wrapT = GLWrap(desc.addressV);
    CZebOglContext* ogl = OglContext();
    m_hasSamplerObjects = ogl && ogl->HasCap2(ZEB_OGL_CAP2_SAMPLER_OBJECTS);
    if (m_hasSamplerObjects) {
        CNvOpenGLFunctions* gl = ogl->GL();
        gl->GenSamplers(1, &m_name);
        if (m_name) {
            gl->SamplerParameteri(m_name, GL_TEXTURE_MIN_FILTER, m_minFilter);
            gl->SamplerParameteri(m_name, GL_TEXTURE_MAG_FILTER, m_magFilter);
            gl->SamplerParameteri(m_name, GL_TEXTURE_WRAP_S, m_wrapS);
            gl->SamplerParameteri(m_name, GL_TEXTURE_WRAP_T, m_wrapT);
        }
    }
}

CZebOglContext* CZebOglSampler::OglContext() const
{
    return static_cast<CZebOglContext*>(GetContext());
}

// Without sampler objects there is no name to create and so nothing that could fail. With them, a
// zero name means that generation failed in the constructor.
bool CZebOglSampler::IsValidImpl() const
{
    return !m_hasSamplerObjects || m_name != 0;
}

CZebOglSampler::~CZebOglSampler()
{
    auto* core = static_cast<CZebOglContextCore*>(Core());
    if (!core || !m_hasSamplerObjects || !m_name)
        return;
    const SZebOglReleaseSite site = core->ReleaseSite();
    if (site.deleteNow) {
        // The context's record goes before the name does, so that a new sampler given the same
        // number is not taken for one already bound.
        site.owner->ForgetSamplerBindings(m_name);
        site.owner->GL()->DeleteSamplers(1, &m_name);
    } else {
        if (site.wrongThread)
            NvError() << "You are trying to release an OpenGL sampler from a wrong thread!";
        core->DeferDeletion(EZebOglDeferredKind::Sampler, m_name);
    }
    m_name = 0;
}

// ---- render buffers ----

CZebOglRenderBuffer::CZebOglRenderBuffer(CZebContext* context, int32_t kind, int32_t format,
                                         int32_t stencilFormat, SZebSize size, int32_t sampleCount,
                                         int32_t flags)
    : CZebRenderBuffer(context, kind, format, stencilFormat, size, sampleCount, flags)
{
}

CZebOglContext* CZebOglRenderBuffer::OglContext() const
{
    return static_cast<CZebOglContext*>(GetContext());
}

// Allocates storage for the render buffer currently bound to GL_RENDERBUFFER, so the caller binds
// the name first. Counts below 2 use the plain call; higher ones need multisample support. With
// checkErrors false, a GL error stays pending for the caller to find.
bool CZebOglRenderBuffer::AllocateStorage(GLenum internalFormat, bool checkErrors)
{
    CZebOglContext* context = OglContext();
    CNvOpenGLFunctions* gl = context->GL();
    const char* which;
    if (m_sampleCount < 2) {
        gl->RenderbufferStorage(GL_RENDERBUFFER, internalFormat, m_size.width, m_size.height);
        which = "glRenderbufferStorage";
    } else {
        const uint8_t ms = context->MultisampleSupport();
        if (!ms) {
            NvError() << "Multisample render buffer is not supported!";
            return false;
        }
        // The EXT entry point is used when render-to-texture multisampling is available, even if
        // the core variant is too, and also when the core variant is missing. The choice is kept
        // in a member for later use.
        m_usesEXTMultisample = (ms & ZEB_OGL_MS_RENDER_TO_TEXTURE) || !(ms & ZEB_OGL_MS_CORE);
        if (m_usesEXTMultisample) {
            if (!gl->RenderbufferStorageMultisampleEXT)
                return false;
            gl->RenderbufferStorageMultisampleEXT(GL_RENDERBUFFER, m_sampleCount, internalFormat,
                                                  m_size.width, m_size.height);
            which = "glRenderbufferStorageMultisampleEXT";
        } else {
            gl->RenderbufferStorageMultisample(GL_RENDERBUFFER, m_sampleCount, internalFormat, m_size.width,
                                               m_size.height);
            which = "glRenderbufferStorageMultisample";
        }
    }
    if (checkErrors) {
        const GLenum error = gl->GetError();
        if (error != GL_NO_ERROR) {
            NvErrorF("%s() with internalFormat=0x%x failed! errno=0x%x", which, internalFormat, error);
            return false;
        }
    }
    return true;
}

// Zeroes the names as it goes, so a second call does nothing. Init() uses it to undo a partial
// setup and the destructor to release the names.
void CZebOglRenderBuffer::DeleteNames()
{
    CZebOglContext* context = OglContext();
    for (GLuint& name : m_names) {
        if (name)
            context->GL()->DeleteRenderbuffers(1, &name);
        name = 0;
    }
}

bool CZebOglRenderBuffer::Init()
{
    CZebOglContext* context = OglContext();
    if (!context)
        return false;
    if (m_size.width < 1 || m_size.height < 1)
        m_size = SZebSize{1, 1};
    // Refused before any GL call, as for textures: the driver may not survive such a request.
    const int32_t maxSize = context->MaxRenderBufferSize();
    if (m_size.width > maxSize || m_size.height > maxSize) {
        NvErrorF("Render buffer size %dx%d exceeds the maximum render buffer size %d!", m_size.width,
                 m_size.height, maxSize);
        return false;
    }
    // Without multisample support this limit check is skipped, and AllocateStorage() reports the
    // missing support instead.
    if (m_sampleCount > 1 && context->MultisampleSupport() && m_sampleCount > context->MaxSamples()) {
        NvErrorF("Render buffer sample count %d exceeds the maximum sample count %d!", m_sampleCount,
                 context->MaxSamples());
        return false;
    }
    context->FlushGLErrors();
    CNvOpenGLFunctions* gl = context->GL();
    // Generates, binds and allocates one render buffer. After a failed allocation the name stays
    // set, so the cleanup at the end can delete it.
    auto makeOne = [&](GLuint& name, GLenum internalFormat) {
        gl->GenRenderbuffers(1, &name);
        if (!name)
            return false;
        gl->BindRenderbuffer(GL_RENDERBUFFER, name);
        return AllocateStorage(internalFormat, true);
    };
    bool ok;
    // Kind 0 is a colour buffer with one name. Other kinds hold depth, stencil or both, where -1
    // as a format means that part is absent.
    if (m_kind == 0) {
        ok = makeOne(m_names[0], ZebOglTextureFormat(context, m_format).internalFormat);
    } else {
        // Returning directly is fine here because no name has been generated or bound yet.
        if (m_format == -1 && m_stencilFormat == -1)
            return false;
        GLenum depth = 0;
        switch (m_format) {
        case -1:
            break;
        case ZEB_FORMAT_D16:
            depth = GL_DEPTH_COMPONENT16;
            break;
        case ZEB_FORMAT_D24S8:
            depth = GL_DEPTH24_STENCIL8;
            break;
        case ZEB_FORMAT_D32F:
            depth = GL_DEPTH_COMPONENT32F;
            break;
        default:
            depth = GL_DEPTH_COMPONENT24;
            break;
        }
        const GLenum stencil = m_stencilFormat == -1               ? 0
                               : m_stencilFormat == ZEB_FORMAT_S16 ? GL_STENCIL_INDEX16
                                                                   : GL_STENCIL_INDEX8;
        // One combined buffer can replace two when the depth format already includes stencil, or
        // when 24-bit depth is paired with 8-bit stencil. 16-bit depth with 8-bit stencil is not
        // packable and gets two names.
        const bool packable =
            depth == GL_DEPTH24_STENCIL8 || (depth == GL_DEPTH_COMPONENT24 && stencil == GL_STENCIL_INDEX8);
        if (packable && context->HasCap(ZEB_OGL_CAP_PACKED_DEPTH_STENCIL)) {
            // Marks that m_names[0] serves both depth and stencil while m_names[1] stays 0.
            m_packed = true;
            ok = makeOne(m_names[0], GL_DEPTH24_STENCIL8);
        } else {
            ok = true;
            if (depth)
                ok = makeOne(m_names[0], depth);
            // Skipped once depth has failed, since the whole buffer is going to be discarded.
            if (ok && stencil)
                ok = makeOne(m_names[1], stencil);
        }
    }
    gl->BindRenderbuffer(GL_RENDERBUFFER, 0);
    // Covers the case where depth succeeded and stencil failed: both names go, so no half-built
    // buffer is left behind.
    if (!ok)
        DeleteNames();
    return ok;
}

CZebOglRenderBuffer::~CZebOglRenderBuffer()
{
    auto* core = static_cast<CZebOglContextCore*>(Core());
    if (!core)
        return;
    const SZebOglReleaseSite site = core->ReleaseSite();
    if (site.deleteNow) {
        DeleteNames();
        // Dropped after the deletion because GL may reuse the names, and a remembered attachment
        // would then match a different render buffer.
        site.owner->ForgetRenderBufferAttachments();
        return;
    }
    if (site.wrongThread)
        NvError() << "You are trying to release an OpenGL render buffer from a wrong thread!";
    for (GLuint& name : m_names) {
        core->DeferDeletion(EZebOglDeferredKind::RenderBuffer, name);
        name = 0;
    }
}
