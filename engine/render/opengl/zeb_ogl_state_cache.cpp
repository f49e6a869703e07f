// The GL state cache: every state change goes through a setter that remembers the value it gave
// GL, so that repeated settings cost no GL call.

#include "engine/foundation/nv_log.h"
#include "engine/render/opengl/nv_opengl_context.h"
#include "engine/render/opengl/zeb_ogl_context.h"

#include <algorithm>

namespace {

// Validity word A.
enum : uint32_t
{
    // Each bit tells whether the remembered value of one setting can be believed. While the bit is
    // clear the stored value means nothing, so the next setter call reaches GL whatever it asks
    // for.
    A_DRAW_BUFFERS = 1u << 0,
    A_READ_BUFFER = 1u << 1,
    A_VIEWPORT = 1u << 2,
    A_CLEAR_COLOR = 1u << 3,
    A_COLOR_MASK = 1u << 4,
    A_BLEND = 1u << 5,
    A_BLEND_EQUATION = 1u << 6,
    A_BLEND_FUNC = 1u << 7,
    A_BLEND_COLOR = 1u << 8,
    A_DEPTH_TEST = 1u << 9,
    A_DEPTH_RANGE = 1u << 10,
    A_CLEAR_DEPTH = 1u << 11,
    A_DEPTH_FUNC = 1u << 12,
    A_DEPTH_MASK = 1u << 13,
    A_POLYGON_OFFSET_FILL = 1u << 14,
    A_POLYGON_OFFSET = 1u << 15,
    A_STENCIL_TEST = 1u << 16,
    A_CLEAR_STENCIL = 1u << 17,
    // The stencil settings take two bits per face pair: the named bit is the front face and the
    // next one up the back face, which setters reach by shifting by one. Hence the gaps here: bit
    // 19 is the back mask, 21 the back function, 23 the back operation. Those bits must stay free.
    A_STENCIL_MASK_FRONT = 1u << 18,
    A_STENCIL_FUNC_FRONT = 1u << 20,
    A_STENCIL_OP_FRONT = 1u << 22,
    A_SCISSOR_TEST = 1u << 24,
    A_CULL = 1u << 25,
    A_CULL_FACE = 1u << 26,
    A_FRONT_FACE = 1u << 27,
    A_VERTEX_ARRAY = 1u << 28,
    A_ACTIVE_TEXTURE = 1u << 29,
    A_UNPACK_ALIGNMENT = 1u << 30,
    // This takes the last bit of word A, so the remaining settings continue in word B and their
    // setters cannot use NV_CACHE_SKIP, which tests word A.
    A_UNPACK_ROW_LENGTH = 1u << 31,
};

// Validity word B.
enum : uint32_t
{
    B_PACK_ALIGNMENT = 1u << 0,
    B_PACK_ROW_LENGTH = 1u << 1,
    B_PROGRAM = 1u << 2,
    // A bit position, not a mask like the values above. BindBuffer adds its index from 0 to 5 and
    // then shifts, so the element array buffer (index 1) gets 1 << 4 = 0x10.
    B_BUFFER_FIRST = 3, // bits 3..8: array, element, uniform, storage, unpack, pack
};

// Maps an attachment point to its slot in m_attachments: colours 0 to 3, depth 4, stencil 5.
// Everything else gives -1, including GL_COLOR_ATTACHMENT4 and the combined depth-stencil point,
// and the callers then pass the call to GL without recording it.
int32_t AttachmentIndex(GLenum attachment)
{
    if (attachment >= GL_COLOR_ATTACHMENT0 && attachment < GL_COLOR_ATTACHMENT0 + 4)
        return static_cast<int32_t>(attachment - GL_COLOR_ATTACHMENT0);
    if (attachment == GL_DEPTH_ATTACHMENT)
        return 4;
    if (attachment == GL_STENCIL_ATTACHMENT)
        return 5;
    return -1;
}

// Floats equal only when equal as numbers: a NaN never matches.
bool Same(const float* a, const float* b, int n)
{
    // Comparing with == and negating makes a NaN count as different, so a setter given one calls
    // GL every time rather than trusting the cache.
    for (int i = 0; i < n; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

} // namespace

// The number of units the cache has room for: a context with 16 units yields 8, one with 4 yields
// 4. The setters refuse units at or above this, which keeps their array indices in range.
int32_t CZebOglContext::TrackedTextureUnits() const
{
    return m_maxTextureUnits < 8 ? m_maxTextureUnits : 8;
}

// Same cap for the enable and divisor records. Attributes from 8 upwards cannot be set through the
// cached setters even if the GL has them.
int32_t CZebOglContext::TrackedVertexAttribs() const
{
    return m_maxVertexAttribs < 8 ? m_maxVertexAttribs : 8;
}

// Limits how many entries SetDrawBuffers sends and remembers.
int32_t CZebOglContext::TrackedDrawBuffers() const
{
    return m_maxDrawBuffers < 4 ? m_maxDrawBuffers : 4;
}

// Limits which colour attachments ResetGLState detaches. It matches the four colour slots
// AttachmentIndex knows.
int32_t CZebOglContext::TrackedColorAttachments() const
{
    return m_maxColorAttachments < 4 ? m_maxColorAttachments : 4;
}

// Leaves the calling setter early when the value is known and unchanged. It relies on a parameter
// called force being in scope and contains a return, so it fits only void functions and word A
// settings. The bit is tested before the comparison, so a stale value is never compared on its
// own.
#define NV_CACHE_SKIP(bit, equal)                                                                            \
    if (!force && (m_validA & (bit)) && (equal))                                                             \
        return;

// Shared body of the enable/disable setters. The caller must pass the validity bit and the cached
// member of the same capability, since the pair is read and updated together here.
void CZebOglContext::SetCapabilityEnabled(GLenum capability, uint32_t validBit, bool& cached, bool enabled,
                                          bool force)
{
    NV_CACHE_SKIP(validBit, cached == enabled)
    enabled ? m_gl->Enable(capability) : m_gl->Disable(capability);
    // The value and its bit are written only after the GL call, so an early return above leaves
    // the record as it was. The other setters follow the same order.
    cached = enabled;
    m_validA |= validBit;
}

void CZebOglContext::SetActiveTexture(int32_t unit, bool force)
{
    // An out-of-range unit is refused even with force, and the unit active before stays active;
    // texture calls that follow would then act on that one.
    if (unit < 0 || unit >= TrackedTextureUnits()) {
        NvError() << "Exceed maximum tracked texture units count!";
        return;
    }
    NV_CACHE_SKIP(A_ACTIVE_TEXTURE, m_activeTexture == unit)
    m_gl->ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    m_activeTexture = unit;
    m_validA |= A_ACTIVE_TEXTURE;
}

void CZebOglContext::SetBlendColor(float r, float g, float b, float a, bool force)
{
    // The components are gathered into an array so that one comparison covers all four; a change
    // in a single component sends the whole colour again.
    const float v[4] = {r, g, b, a};
    NV_CACHE_SKIP(A_BLEND_COLOR, Same(m_blendColor, v, 4))
    m_gl->BlendColor(r, g, b, a);
    std::copy(v, v + 4, m_blendColor);
    m_validA |= A_BLEND_COLOR;
}

void CZebOglContext::SetBlendEnabled(bool enabled, bool force)
{
    SetCapabilityEnabled(GL_BLEND, A_BLEND, m_blendEnabled, enabled, force);
}

void CZebOglContext::SetBlendEquation(GLenum color, GLenum alpha, bool force)
{
    // Both equations go to GL in one call and share one validity bit, so they are known or unknown
    // together.
    NV_CACHE_SKIP(A_BLEND_EQUATION, m_blendEquation[0] == color && m_blendEquation[1] == alpha)
    m_gl->BlendEquationSeparate(color, alpha);
    m_blendEquation[0] = color;
    m_blendEquation[1] = alpha;
    m_validA |= A_BLEND_EQUATION;
}

void CZebOglContext::SetBlendFunc(GLenum srcColor, GLenum dstColor, GLenum srcAlpha, GLenum dstAlpha,
                                  bool force)
{
    // All four factors share one bit. Changing only the alpha pair, for instance, still resends
    // the colour pair with it.
    NV_CACHE_SKIP(A_BLEND_FUNC, m_blendFunc[0] == srcColor && m_blendFunc[1] == dstColor &&
                                    m_blendFunc[2] == srcAlpha && m_blendFunc[3] == dstAlpha)
    m_gl->BlendFuncSeparate(srcColor, dstColor, srcAlpha, dstAlpha);
    m_blendFunc[0] = srcColor;
    m_blendFunc[1] = dstColor;
    m_blendFunc[2] = srcAlpha;
    m_blendFunc[3] = dstAlpha;
    m_validA |= A_BLEND_FUNC;
}

void CZebOglContext::SetClearColor(float r, float g, float b, float a, bool force)
{
    const float v[4] = {r, g, b, a};
    NV_CACHE_SKIP(A_CLEAR_COLOR, Same(m_clearColor, v, 4))
    m_gl->ClearColor(r, g, b, a);
    std::copy(v, v + 4, m_clearColor);
    m_validA |= A_CLEAR_COLOR;
}

void CZebOglContext::SetColorMask(bool r, bool g, bool b, bool a, bool force)
{
    // The four channels are one record: going from (1,1,1,1) to (1,1,1,0) makes one call that
    // carries all of them.
    NV_CACHE_SKIP(A_COLOR_MASK,
                  m_colorMask[0] == r && m_colorMask[1] == g && m_colorMask[2] == b && m_colorMask[3] == a)
    m_gl->ColorMask(r, g, b, a);
    m_colorMask[0] = r;
    m_colorMask[1] = g;
    m_colorMask[2] = b;
    m_colorMask[3] = a;
    m_validA |= A_COLOR_MASK;
}

void CZebOglContext::SetCullEnabled(bool enabled, bool force)
{
    SetCapabilityEnabled(GL_CULL_FACE, A_CULL, m_cullEnabled, enabled, force);
}

void CZebOglContext::SetCullFace(GLenum mode, bool force)
{
    NV_CACHE_SKIP(A_CULL_FACE, m_cullFace == mode)
    m_gl->CullFace(mode);
    m_cullFace = mode;
    m_validA |= A_CULL_FACE;
}

void CZebOglContext::SetClearDepth(float depth, bool force)
{
    // The float entry point is preferred when it was loaded. OpenGL ES has only that one, while
    // older desktop GL has only the double version, so the fallback serves desktop contexts.
    NV_CACHE_SKIP(A_CLEAR_DEPTH, Same(&m_clearDepth, &depth, 1))
    if (m_gl->ClearDepthf)
        m_gl->ClearDepthf(depth);
    else
        m_gl->ClearDepth(depth);
    m_clearDepth = depth;
    m_validA |= A_CLEAR_DEPTH;
}

void CZebOglContext::SetDepthFunc(GLenum func, bool force)
{
    NV_CACHE_SKIP(A_DEPTH_FUNC, m_depthFunc == func)
    m_gl->DepthFunc(func);
    m_depthFunc = func;
    m_validA |= A_DEPTH_FUNC;
}

void CZebOglContext::SetDepthMask(bool enabled, bool force)
{
    NV_CACHE_SKIP(A_DEPTH_MASK, m_depthMask == enabled)
    m_gl->DepthMask(enabled);
    m_depthMask = enabled;
    m_validA |= A_DEPTH_MASK;
}

void CZebOglContext::SetDepthRange(float nearValue, float farValue, bool force)
{
    const float v[2] = {nearValue, farValue};
    // Near and far are compared as a pair. As with the clear depth, the float entry point is used
    // when present and the double one otherwise.
    NV_CACHE_SKIP(A_DEPTH_RANGE, Same(m_depthRange, v, 2))
    if (m_gl->DepthRangef)
        m_gl->DepthRangef(nearValue, farValue);
    else
        m_gl->DepthRange(nearValue, farValue);
    m_depthRange[0] = nearValue;
    m_depthRange[1] = farValue;
    m_validA |= A_DEPTH_RANGE;
}

void CZebOglContext::SetDepthTestEnabled(bool enabled, bool force)
{
    SetCapabilityEnabled(GL_DEPTH_TEST, A_DEPTH_TEST, m_depthTest, enabled, force);
}

void CZebOglContext::SetDrawBuffers(int32_t count, const GLenum* buffers, bool force)
{
    // Without multiple draw buffers the request is dropped silently and nothing is recorded, so
    // callers such as ResetGLState need no check of their own.
    if (!HasCap(ZEB_OGL_CAP_DRAW_BUFFERS) || !m_gl->DrawBuffers)
        return;
    if (count < 0)
        count = 0;
    // A longer list is cut to its first entries rather than refused: with four tracked buffers, a
    // request for six sends and remembers the first four.
    if (count > TrackedDrawBuffers()) {
        NvWarning() << "Exceed maximum tracked draw buffers count!";
        count = TrackedDrawBuffers();
    }
    // The count is compared first, so the loop reads only entries the last call stored. {A, B}
    // followed by {A} differs by count and is sent, though the first entry matches.
    bool equal = m_drawBufferCount == count;
    for (int32_t i = 0; equal && i < count; ++i)
        equal = m_drawBuffers[i] == buffers[i];
    NV_CACHE_SKIP(A_DRAW_BUFFERS, equal)
    m_gl->DrawBuffers(count, buffers);
    m_drawBufferCount = count;
    for (int32_t i = 0; i < count; ++i)
        m_drawBuffers[i] = buffers[i];
    m_validA |= A_DRAW_BUFFERS;
}

void CZebOglContext::SetReadBuffer(GLenum buffer, bool force)
{
    // OpenGL ES 2 has no selectable read buffer, so the call is ignored there, even when forced.
    if (IsES2() || !m_gl->ReadBuffer)
        return;
    NV_CACHE_SKIP(A_READ_BUFFER, m_readBuffer == buffer)
    m_gl->ReadBuffer(buffer);
    m_readBuffer = buffer;
    m_validA |= A_READ_BUFFER;
}

void CZebOglContext::SetFrontFace(GLenum mode, bool force)
{
    NV_CACHE_SKIP(A_FRONT_FACE, m_frontFace == mode)
    m_gl->FrontFace(mode);
    m_frontFace = mode;
    m_validA |= A_FRONT_FACE;
}

void CZebOglContext::SetPolygonOffset(float factor, float units, bool force)
{
    const float v[2] = {factor, units};
    // Factor and units are set by one GL call and therefore share one record. Whether the offset
    // applies to filled polygons is a separate setting with its own bit.
    NV_CACHE_SKIP(A_POLYGON_OFFSET, Same(m_polygonOffset, v, 2))
    m_gl->PolygonOffset(factor, units);
    m_polygonOffset[0] = factor;
    m_polygonOffset[1] = units;
    m_validA |= A_POLYGON_OFFSET;
}

void CZebOglContext::SetPolygonOffsetFillEnabled(bool enabled, bool force)
{
    SetCapabilityEnabled(GL_POLYGON_OFFSET_FILL, A_POLYGON_OFFSET_FILL, m_polygonOffsetFill, enabled, force);
}

void CZebOglContext::UseProgram(GLuint program, bool force)
{
    // The test of NV_CACHE_SKIP written out by hand, because the program's bit lives in word B.
    if (!force && (m_validB & B_PROGRAM) && m_program == program)
        return;
    m_gl->UseProgram(program);
    m_program = program;
    m_validB |= B_PROGRAM;
}

void CZebOglContext::SetScissorTestEnabled(bool enabled, bool force)
{
    SetCapabilityEnabled(GL_SCISSOR_TEST, A_SCISSOR_TEST, m_scissorTest, enabled, force);
}

void CZebOglContext::SetClearStencil(int32_t value, bool force)
{
    NV_CACHE_SKIP(A_CLEAR_STENCIL, m_clearStencil == value)
    m_gl->ClearStencil(value);
    m_clearStencil = value;
    m_validA |= A_CLEAR_STENCIL;
}

void CZebOglContext::SetStencilFunc(bool front, GLenum func, int32_t ref, uint32_t mask, bool force)
{
    // Index 0 is the front face and 1 the back. The same index selects the array element and
    // shifts the validity bit: for the back function, bit 20 becomes bit 21.
    const int i = front ? 0 : 1;
    const uint32_t bit = A_STENCIL_FUNC_FRONT << i;
    NV_CACHE_SKIP(bit, m_stencilFunc[i] == func && m_stencilRef[i] == ref && m_stencilFuncMask[i] == mask)
    m_gl->StencilFuncSeparate(front ? GL_FRONT : GL_BACK, func, ref, mask);
    m_stencilFunc[i] = func;
    m_stencilRef[i] = ref;
    m_stencilFuncMask[i] = mask;
    m_validA |= bit;
}

void CZebOglContext::SetStencilMask(bool front, uint32_t mask, bool force)
{
    const int i = front ? 0 : 1;
    const uint32_t bit = A_STENCIL_MASK_FRONT << i;
    // Each face has its own bit, so setting the front mask neither checks nor disturbs what is
    // known of the back one.
    NV_CACHE_SKIP(bit, m_stencilMask[i] == mask)
    m_gl->StencilMaskSeparate(front ? GL_FRONT : GL_BACK, mask);
    m_stencilMask[i] = mask;
    m_validA |= bit;
}

void CZebOglContext::SetStencilOp(bool front, GLenum sfail, GLenum dpfail, GLenum dppass, bool force)
{
    const int i = front ? 0 : 1;
    const uint32_t bit = A_STENCIL_OP_FRONT << i;
    // The three operations of a face form one record and are resent together when one of them
    // changes.
    NV_CACHE_SKIP(bit,
                  m_stencilOp[i][0] == sfail && m_stencilOp[i][1] == dpfail && m_stencilOp[i][2] == dppass)
    m_gl->StencilOpSeparate(front ? GL_FRONT : GL_BACK, sfail, dpfail, dppass);
    m_stencilOp[i][0] = sfail;
    m_stencilOp[i][1] = dpfail;
    m_stencilOp[i][2] = dppass;
    m_validA |= bit;
}

void CZebOglContext::SetStencilTestEnabled(bool enabled, bool force)
{
    SetCapabilityEnabled(GL_STENCIL_TEST, A_STENCIL_TEST, m_stencilTest, enabled, force);
}

void CZebOglContext::SetVertexAttribArrayEnabled(int32_t index, bool enabled, bool force)
{
    // Checked before the arrays are touched, as they hold records for tracked attributes only.
    // Force does not lift this limit.
    if (index < 0 || index >= TrackedVertexAttribs()) {
        NvError() << "Exceed maximum tracked vertex attributes count!";
        return;
    }
    // Validity is kept per attribute in a flag array instead of a word bit, which lets
    // BindVertexArray drop these records without losing others.
    if (!force && m_attribEnabledValid[index] && m_attribEnabled[index] == enabled)
        return;
    if (enabled)
        m_gl->EnableVertexAttribArray(static_cast<GLuint>(index));
    else
        m_gl->DisableVertexAttribArray(static_cast<GLuint>(index));
    m_attribEnabled[index] = enabled;
    m_attribEnabledValid[index] = true;
}

void CZebOglContext::SetVertexAttribDivisor(int32_t index, uint32_t divisor, bool force)
{
    if (index < 0 || index >= TrackedVertexAttribs()) {
        NvError() << "Exceed maximum tracked vertex attributes count!";
        return;
    }
    // Without instancing the divisor is ignored and stays unrecorded. The index check comes first,
    // so a bad index is reported even on such contexts.
    if (!HasCap(ZEB_OGL_CAP_INSTANCING) || !m_gl->VertexAttribDivisor)
        return;
    if (!force && m_divisorValid[index] && m_divisors[index] == divisor)
        return;
    m_gl->VertexAttribDivisor(static_cast<GLuint>(index), divisor);
    m_divisors[index] = divisor;
    m_divisorValid[index] = true;
}

void CZebOglContext::SetViewport(int32_t x, int32_t y, int32_t width, int32_t height, bool force)
{
    // The rectangle is compared as a whole; moving only the origin still resends the size.
    NV_CACHE_SKIP(A_VIEWPORT, m_viewport[0] == x && m_viewport[1] == y && m_viewport[2] == width &&
                                  m_viewport[3] == height)
    m_gl->Viewport(x, y, width, height);
    m_viewport[0] = x;
    m_viewport[1] = y;
    m_viewport[2] = width;
    m_viewport[3] = height;
    m_validA |= A_VIEWPORT;
}

void CZebOglContext::SetPixelStore(GLenum pname, int32_t value, bool force)
{
    // The switch picks the cached value, the validity word and the bit for the parameter, so that
    // one test and one update below serve all four. The unpack settings are in word A, the pack
    // settings in word B.
    int32_t* cached = nullptr;
    uint32_t* word = &m_validA;
    uint32_t bit = 0;
    switch (pname) {
    case GL_UNPACK_ALIGNMENT:
        cached = &m_unpackAlignment;
        bit = A_UNPACK_ALIGNMENT;
        break;
    case GL_UNPACK_ROW_LENGTH:
        cached = &m_unpackRowLength;
        bit = A_UNPACK_ROW_LENGTH;
        break;
    case GL_PACK_ALIGNMENT:
        cached = &m_packAlignment;
        word = &m_validB;
        bit = B_PACK_ALIGNMENT;
        break;
    case GL_PACK_ROW_LENGTH:
        cached = &m_packRowLength;
        word = &m_validB;
        bit = B_PACK_ROW_LENGTH;
        break;
    default:
        // Other pixel store parameters go straight to GL on every call and are not remembered.
        m_gl->PixelStorei(pname, value);
        return;
    }
    if (!force && (*word & bit) && *cached == value)
        return;
    m_gl->PixelStorei(pname, value);
    *cached = value;
    *word |= bit;
}

void CZebOglContext::BindBuffer(GLenum target, GLuint buffer, bool force)
{
    // The index is both the slot in m_bufferBindings and the offset of the validity bit, so it
    // must keep the order listed at B_BUFFER_FIRST.
    int32_t index = -1;
    bool supported = true;
    switch (target) {
    case GL_ARRAY_BUFFER:
        index = 0;
        break;
    case GL_ELEMENT_ARRAY_BUFFER:
        index = 1;
        break;
    case GL_UNIFORM_BUFFER:
        index = 2;
        supported = HasCap(ZEB_OGL_CAP_UNIFORM_BUFFER);
        break;
    case GL_SHADER_STORAGE_BUFFER:
        index = 3;
        supported = HasCap(ZEB_OGL_CAP_COMPUTE);
        break;
    case GL_PIXEL_UNPACK_BUFFER:
        index = 4;
        supported = HasCap2(ZEB_OGL_CAP2_PBO);
        break;
    case GL_PIXEL_PACK_BUFFER:
        index = 5;
        supported = HasCap2(ZEB_OGL_CAP2_PBO);
        break;
    default:
        // Targets without a slot are bound directly each time, with no record.
        m_gl->BindBuffer(target, buffer);
        return;
    }
    const uint32_t bit = 1u << (B_BUFFER_FIRST + index);
    if (!supported) {
        // A target the context lacks is normally skipped. Force still passes the call on, but
        // nothing is recorded, so the cache never claims a binding for such a target.
        if (force)
            m_gl->BindBuffer(target, buffer);
        return;
    }
    if (!force && (m_validB & bit) && m_bufferBindings[index] == buffer)
        return;
    m_gl->BindBuffer(target, buffer);
    m_bufferBindings[index] = buffer;
    m_validB |= bit;
}

void CZebOglContext::BindSampler(int32_t unit, GLuint sampler, bool force)
{
    // Unlike the divisor setter, support is tested before the range, so contexts without sampler
    // objects ignore even a bad unit without a message.
    if (!HasCap2(ZEB_OGL_CAP2_SAMPLER_OBJECTS) || !m_gl->BindSampler)
        return;
    if (unit < 0 || unit >= TrackedTextureUnits()) {
        NvError() << "Binding sampler exceed maximum tracked texture units count!";
        return;
    }
    // Samplers are bound to a unit by number, so this neither depends on nor changes the active
    // texture unit.
    if (!force && m_samplerValid[unit] && m_samplers[unit] == sampler)
        return;
    m_gl->BindSampler(static_cast<GLuint>(unit), sampler);
    m_samplers[unit] = sampler;
    m_samplerValid[unit] = true;
}

void CZebOglContext::BindVertexArray(GLuint array, bool force)
{
    if (!HasCap(ZEB_OGL_CAP_VERTEX_ARRAY) || !m_gl->BindVertexArray)
        return;
    // When force rebinds the same array the call is still made. Whether the array differs has to
    // be worked out before m_vertexArray is overwritten below; an unknown previous binding counts
    // as different.
    NV_CACHE_SKIP(A_VERTEX_ARRAY, m_vertexArray == array)
    const bool another = !(m_validA & A_VERTEX_ARRAY) || m_vertexArray != array;
    m_gl->BindVertexArray(array);
    m_vertexArray = array;
    m_validA |= A_VERTEX_ARRAY;
    // The index buffer binding and the attribute arrays' enables and divisors belong to the vertex
    // array object: what the cache knows of them described the one bound before. Skipping a bind
    // the new object lacks left core-profile draws reading indices from a null buffer. (Bound again,
    // the same object still holds what the cache knows of it.)
    if (!another)
        return;
    // Clears just the element array buffer's bit, 1 << 4. The other buffer bindings are context
    // state and survive a change of vertex array.
    m_validB &= ~(1u << (B_BUFFER_FIRST + 1));
    for (int32_t i = 0; i < TrackedVertexAttribs(); ++i) {
        m_attribEnabledValid[i] = false;
        m_divisorValid[i] = false;
    }
}

// Attaches to whatever framebuffer is bound to GL_FRAMEBUFFER. There is one set of attachment
// records, not one per framebuffer, so they hold only while that binding stays the same.
void CZebOglContext::FramebufferRenderbuffer(GLenum attachment, GLuint renderBuffer, bool force)
{
    const int32_t index = AttachmentIndex(attachment);
    if (index < 0) {
        m_gl->FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderBuffer);
        return;
    }
    SAttachmentRecord& r = m_attachments[index];
    // An empty attachment counts as equal however it was emptied: if texture 0 was recorded,
    // asking for render buffer 0 needs no call.
    if (!force && r.valid &&
        ((r.isRenderBuffer && r.renderBuffer == renderBuffer) ||
         (!r.isRenderBuffer && r.texture == 0 && renderBuffer == 0)))
        return;
    m_gl->FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, renderBuffer);
    // Starting from a blank record clears the texture fields left by an earlier texture
    // attachment.
    r = SAttachmentRecord();
    r.valid = true;
    r.isRenderBuffer = true;
    r.renderBuffer = renderBuffer;
}

void CZebOglContext::FramebufferTexture2D(GLenum attachment, GLenum target, GLuint texture, int32_t level,
                                          int32_t samples, bool force)
{
    const int32_t index = AttachmentIndex(attachment);
    if (index >= 0 && !force) {
        const SAttachmentRecord& r = m_attachments[index];
        // The mirror of the test in FramebufferRenderbuffer: a recorded render buffer 0 already
        // satisfies a request for texture 0. Otherwise target, texture, level and sample count
        // must all match.
        if (r.valid && ((!r.isRenderBuffer && r.target == target && r.texture == texture &&
                         r.level == level && r.samples == samples) ||
                        (r.isRenderBuffer && r.renderBuffer == 0 && texture == 0)))
            return;
    }
    // Sample counts of 0 and 1 both take the plain path. Higher counts need the render-to-texture
    // extension, both its entry point and the support bit.
    if (samples <= 1) {
        m_gl->FramebufferTexture2D(GL_FRAMEBUFFER, attachment, target, texture, level);
    } else if (m_gl->FramebufferTexture2DMultisampleEXT &&
               (m_multisampleSupport & ZEB_OGL_MS_RENDER_TO_TEXTURE)) {
        m_gl->FramebufferTexture2DMultisampleEXT(GL_FRAMEBUFFER, attachment, target, texture, level, samples);
    } else {
        NvError() << "EXT_multisampled_render_to_texture is not supported in this device!";
        // Nothing was attached, so the record is left alone and still describes the previous
        // attachment.
        return;
    }
    if (index < 0)
        return;
    SAttachmentRecord& r = m_attachments[index];
    r = SAttachmentRecord();
    r.valid = true;
    r.target = target;
    r.texture = texture;
    r.level = level;
    r.samples = samples;
}

// Brings GL to a fixed baseline through the setters above. Without force only settings that differ
// or are unknown cost a call; with force the cached values are ignored. False means the context
// could not be made current and nothing was changed.
bool CZebOglContext::ResetGLState(bool force)
{
    if (!MakeGLContextCurrent())
        return false;
    for (int32_t i = 0; i < TrackedColorAttachments(); ++i)
        FramebufferTexture2D(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D, 0, 0, 1, force);
    // Render buffer 0 detaches whatever is attached at the point, textures included, so depth and
    // stencil need no separate texture call.
    FramebufferRenderbuffer(GL_DEPTH_ATTACHMENT, 0, force);
    FramebufferRenderbuffer(GL_STENCIL_ATTACHMENT, 0, force);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    SetDrawBuffers(1, &drawBuffer, force);
    SetReadBuffer(GL_COLOR_ATTACHMENT0, force);

    SetClearColor(0, 0, 0, 0, force);
    SetColorMask(true, true, true, true, force);
    SetBlendEnabled(false, force);
    SetBlendEquation(GL_FUNC_ADD, GL_FUNC_ADD, force);
    SetBlendFunc(GL_ONE, GL_ZERO, GL_ONE, GL_ZERO, force);
    SetBlendColor(0, 0, 0, 0, force);

    SetDepthTestEnabled(false, force);
    SetDepthRange(0, 1, force);
    SetClearDepth(1, force);
    SetDepthFunc(GL_LESS, force);
    SetDepthMask(true, force);
    SetPolygonOffsetFillEnabled(false, force);
    SetPolygonOffset(0, 0, force);

    SetStencilTestEnabled(false, force);
    SetClearStencil(0, force);
    // Front and back have separate records, so each is reset by its own set of calls.
    for (bool front : {true, false}) {
        SetStencilMask(front, 0xFFFFFFFFu, force);
        SetStencilFunc(front, GL_ALWAYS, 0, 0xFFFFFFFFu, force);
        SetStencilOp(front, GL_KEEP, GL_KEEP, GL_KEEP, force);
    }

    SetCullEnabled(false, force);
    SetCullFace(GL_BACK, force);
    SetFrontFace(GL_CCW, force);

    // Bound before the index buffer and attributes are reset: those belong to the bound vertex
    // array, and a change of array drops their records. In the other order the resets would land
    // on the array bound before.
    BindVertexArray(0, force);
    // In a core profile, array 0 is not a usable vertex array object, so there is no attribute
    // state to reset on it and such calls would raise GL errors.
    if (!IsCoreProfile()) {
        BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0, force);
        for (int32_t i = 0; i < TrackedVertexAttribs(); ++i) {
            SetVertexAttribArrayEnabled(i, false, force);
            SetVertexAttribDivisor(i, 0, force);
        }
    }
    BindBuffer(GL_ARRAY_BUFFER, 0, force);
    SetActiveTexture(0, force);
    if (HasCap2(ZEB_OGL_CAP2_SAMPLER_OBJECTS))
        for (int32_t i = 0; i < TrackedTextureUnits(); ++i)
            BindSampler(i, 0, force);
    // Checked here because a forced BindBuffer would otherwise reach GL even on contexts without
    // pixel buffers.
    if (HasCap2(ZEB_OGL_CAP2_PBO)) {
        BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0, force);
        BindBuffer(GL_PIXEL_PACK_BUFFER, 0, force);
    }

    SetPixelStore(GL_UNPACK_ALIGNMENT, 4, force);
    SetPixelStore(GL_PACK_ALIGNMENT, 4, force);
    // SetPixelStore does no capability check of its own, so the row length parameters have to be
    // guarded here.
    if (HasCap2(ZEB_OGL_CAP2_ROW_LENGTH)) {
        SetPixelStore(GL_UNPACK_ROW_LENGTH, 0, force);
        SetPixelStore(GL_PACK_ROW_LENGTH, 0, force);
    }
    UseProgram(0, force);
    // The render buffer binding has no record in this cache, so it is reset by a direct call every
    // time.
    m_gl->BindRenderbuffer(GL_RENDERBUFFER, 0);
    FlushGLErrors();
    return true;
}

// Marks everything as unknown without touching GL or the stored values. It is needed when other
// code may have changed GL state, since a setter would otherwise skip a call that is required.
void CZebOglContext::InvalidateStateCache()
{
    for (SAttachmentRecord& r : m_attachments)
        r.valid = false;
    for (int i = 0; i < 8; ++i) {
        m_samplerValid[i] = false;
        m_divisorValid[i] = false;
        m_attribEnabledValid[i] = false;
    }
    m_validA = 0;
    // 0x1FF covers bits 0 to 8: the two pack settings, the program and the six buffer bindings. A
    // new bit in word B would need this mask widened.
    m_validB &= ~0x1FFu;
}

void CZebOglContext::RestoreBackendState()
{
    // Done before the context is made current, so that even after a failure the old values are not
    // believed later.
    InvalidateStateCache();
    if (!m_glContext || !m_glContext->MakeCurrent()) {
        NvError() << "Restore OpenGL context failed!";
        return;
    }
    BindContextFramebuffers();
    FlushGLErrors();
}

void CZebOglContext::ForgetBufferBindings()
{
    // 0x3F << 3 is 0x1F8, the six buffer bits; the pack settings and the program stay known. The
    // next bind of each target then reaches GL even for the same name.
    m_validB &= ~(0x3Fu << B_BUFFER_FIRST);
}

void CZebOglContext::ForgetSamplerBindings(GLuint sampler)
{
    // GL may hand out a deleted name again. Without this, binding a new sampler with the old
    // number would look unchanged and be skipped. Units holding other samplers keep their records.
    for (int i = 0; i < 8; ++i)
        if (m_samplerValid[i] && m_samplers[i] == sampler)
            m_samplerValid[i] = false;
}

void CZebOglContext::ForgetTextureAttachments(GLuint texture)
{
    // Guards against the same reuse of names for textures: a new texture with the old number would
    // otherwise seem attached already. Render buffer records are passed over, as their names are
    // numbered separately.
    for (SAttachmentRecord& r : m_attachments)
        if (r.valid && !r.isRenderBuffer && r.texture == texture)
            r.valid = false;
}

void CZebOglContext::ForgetRenderBufferAttachments()
{
    // Takes no name and drops every render buffer record, including those of render buffers still
    // in use. The cost is at most one repeated attach call for each slot; texture records stay.
    for (SAttachmentRecord& r : m_attachments)
        if (r.valid && r.isRenderBuffer)
            r.valid = false;
}
