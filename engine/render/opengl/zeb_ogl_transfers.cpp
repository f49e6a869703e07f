// Texture uploads and downloads, clears outside render passes and the buffer upload commit.

#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/opengl/zeb_ogl_context.h"
#include "engine/render/opengl/zeb_ogl_resources.h"

#include <cstring>
#include <unordered_set>

namespace {

// Passed to glMemoryBarrier by BarrierBeforeTextureAccess, so it applies to upload, download and
// clear of textures alike.
constexpr GLbitfield kTextureBarrier = 0x528;
// Counterpart of kTextureBarrier for buffers, issued before a direct buffer update in
// DoCommitBufferUploads.
constexpr GLbitfield kBufferBarrier = 0x7207;

// A cube map is bound as one object, but image uploads and framebuffer attachments address a
// single face. The face enums are consecutive, so face 2 is the positive X enum plus 2. For other
// textures the face is ignored.
GLenum ImageTarget(const CZebOglTexture* texture, int32_t face)
{
    if (texture->IsCubeMap())
        return GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(face);
    return texture->Target();
}

// Integer division drops the remainder, so 15 with alignment 4 gives 18 / 4 * 4 = 16, while 16
// stays 16. Expects a non-negative value and a positive alignment.
int32_t RoundUp(int32_t value, int32_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Rows closer together than a row's bytes would make the copy read or write past the caller's
// image.
bool PitchHoldsARow(int32_t pitch, int32_t rowBytes)
{
    // Widened to 64 bits before negating, because the most negative int32_t has no positive
    // counterpart. A negative pitch is accepted and means that each following row lies earlier in
    // memory.
    const int64_t magnitude = pitch < 0 ? -static_cast<int64_t>(pitch) : pitch;
    if (magnitude >= rowBytes)
        return true;
    NvErrorF("Texture image pitch %d is smaller than a row of %d bytes!", pitch, rowBytes);
    return false;
}

} // namespace

// GL calls reach only the context current on the calling thread: elsewhere (another thread, or
// the GL context released) they would do nothing while the state cache believed them done.
bool CZebOglContext::GLContextCurrentForTransfer() const
{
    // The transfer and clear methods call this before touching any state, so a refused call leaves
    // both GL and the cached state as they were.
    if (m_gl && IsGLContextCurrent())
        return true;
    NvError() << "OpenGL context is not current on this thread: texture transfer refused!";
    return false;
}

// Makes earlier shader writes to the texture visible to the access that follows. Clearing the mark
// means later accesses skip the barrier until the texture is marked again.
void CZebOglContext::BarrierBeforeTextureAccess(CZebResource* texture)
{
    if (HasCap(ZEB_OGL_CAP_COMPUTE) && IsIncoherentWrite(texture)) {
        m_gl->MemoryBarrier(kTextureBarrier);
        ClearIncoherentWrite(texture);
    }
}

// Sets the pixel store state so that GL steps through the caller's rows by itself, and returns
// true if it can. On false the caller must go through scratch rows. A negative or zero pitch
// always ends in false, since GL has no way to express it.
bool CZebOglContext::ApplyRowLayout(bool pack, int32_t pitch, int32_t rowBytes, int32_t bytesPerTexel)
{
    const GLenum alignmentName = pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT;
    const GLenum rowLengthName = pack ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH;
    const bool rowLengths = HasCap2(ZEB_OGL_CAP2_ROW_LENGTH);
    static const int32_t alignments[4] = {4, 8, 2, 1};
    if (pitch > 0) {
        for (int32_t a : alignments) {
            // Alignment alone is enough when the padding is just what GL would add: a row of 15
            // bytes with a pitch of 16 matches alignment 4. The row length goes back to 0 so that
            // a value from an earlier transfer does not apply.
            if (pitch == RoundUp(rowBytes, a)) {
                if (rowLengths)
                    SetPixelStore(rowLengthName, 0);
                SetPixelStore(alignmentName, a);
                return true;
            }
        }
        // Wider gaps need an explicit row length, which GL counts in texels, so the pitch must be
        // a whole number of them. With 4 bytes per texel, a row of 40 bytes and a pitch of 64, the
        // row length becomes 16.
        if (rowLengths && bytesPerTexel > 0 && pitch % bytesPerTexel == 0 && pitch > rowBytes) {
            for (int32_t a : alignments) {
                // The alignment must divide the pitch, or GL would round each row up past it.
                // Alignment 1 divides everything, so this loop always returns.
                if (pitch % a == 0) {
                    SetPixelStore(rowLengthName, pitch / bytesPerTexel);
                    SetPixelStore(alignmentName, a);
                    return true;
                }
            }
        }
    }
    // GL cannot walk these rows: they go through a temporary buffer of tight rows.
    if (rowLengths)
        SetPixelStore(rowLengthName, 0);
    // Must agree with the scratch rows that upload and download build, which are rounded up to 4
    // bytes.
    SetPixelStore(alignmentName, 4);
    return false;
}

// Detaches color attachments from the given index upward: 1 keeps the attachment in use, 0 removes
// them all. Leftover attachments could make the framebuffer incomplete.
void CZebOglContext::DetachExtraColorAttachments(int32_t first)
{
    for (int32_t i = first; i < TrackedColorAttachments(); ++i)
        FramebufferTexture2D(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D, 0, 0, 1);
}

// Copies a rectangle of caller memory into one face and level, straight from the source if
// ApplyRowLayout can describe its rows, otherwise through scratch memory. Returns false if the
// context is not current, the pitch is too small, scratch memory is unavailable or GL reports an
// error.
bool CZebOglContext::DoUploadTextureImage(CZebTexture* abstractTexture, const void* source, int32_t pitch,
                                          int32_t x, int32_t y, int32_t width, int32_t height, int32_t face,
                                          int32_t level)
{
    if (!GLContextCurrentForTransfer())
        return false;
    auto* texture = static_cast<CZebOglTexture*>(abstractTexture);
    const int32_t bpp = texture->BytesPerTexel();
    const int32_t rowBytes = width * bpp;
    if (!PitchHoldsARow(pitch, rowBytes))
        return false;
    // Download and clear mirror y only while this flag is set, so from here on they use the
    // caller's y unchanged.
    texture->SetBottomUp(false);
    BarrierBeforeTextureAccess(texture);
    const bool temporary = !ApplyRowLayout(false, pitch, rowBytes, bpp);
    // While an unpack buffer is bound, GL reads the source pointer as an offset into that buffer
    // instead of as a memory address.
    if (HasCap2(ZEB_OGL_CAP2_PBO))
        BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    if (TrackedTextureUnits() < 1)
        NvError() << "Exceed maximum tracked texture units count!";
    else
        SetActiveTexture(0);
    m_gl->BindTexture(texture->Target(), texture->Name());
    // Errors left over from earlier calls would otherwise be blamed on this upload by the check at
    // the end.
    FlushGLErrors();
    const SZebOglTextureFormat& f = texture->GLFormat();
    const GLenum target = ImageTarget(texture, face);
    if (temporary) {
        // A negative pitch can only be served through the scratch copy, so the warning is kept for
        // pitches the caller could align better.
        if (pitch >= 0)
            NvWarning() << "Texture image upload buffer's stride is not properly aligned which "
                           "cause performance penalty!";
        const int32_t scratchPitch = RoundUp(rowBytes, 4);
        // The factors are widened first so that the product of a large image does not overflow 32
        // bits.
        uint8_t* scratch = GrowScratch(static_cast<uint64_t>(scratchPitch) * static_cast<uint64_t>(height));
        if (!scratch)
            return false;
        const uint8_t* row = static_cast<const uint8_t*>(source);
        // The source points at the first row to upload, and the signed pitch moves on from there.
        // With a negative pitch it walks backwards through memory, while the scratch rows always
        // run forwards.
        for (int32_t r = 0; r < height; ++r) {
            std::memcpy(scratch + static_cast<size_t>(r) * scratchPitch, row, static_cast<size_t>(rowBytes));
            row += pitch;
        }
        m_gl->TexSubImage2D(target, level, x, y, width, height, f.transferFormat, f.transferType, scratch);
    } else {
        m_gl->TexSubImage2D(target, level, x, y, width, height, f.transferFormat, f.transferType, source);
    }
    const GLenum error = m_gl->GetError();
    if (error == GL_NO_ERROR)
        return true;
    if (temporary)
        NvErrorF("glTexSubImage2D() with temporary buffer failed! errno=0x%x", error);
    else
        NvErrorF("glTexSubImage2D() failed! errno=0x%x", error);
    return false;
}

// Attaches the texture to the framebuffer used for reading and fetches the rectangle with
// glReadPixels, using the same choice between direct and scratch rows as the upload. Once the
// texture is attached, every path must reach the detach at the end.
bool CZebOglContext::DoDownloadTextureImage(CZebTexture* abstractTexture, void* destination, int32_t pitch,
                                            int32_t x, int32_t y, int32_t width, int32_t height, int32_t face,
                                            int32_t level)
{
    if (!GLContextCurrentForTransfer())
        return false;
    auto* texture = static_cast<CZebOglTexture*>(abstractTexture);
    if (!PitchHoldsARow(pitch, width * texture->BytesPerTexel()))
        return false;
    // For a texture of another context the barrier is issued without consulting the incoherent
    // write mark, and the mark is left alone.
    if (texture->GetContext() != this) {
        if (HasCap(ZEB_OGL_CAP_COMPUTE))
            m_gl->MemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT);
    } else {
        BarrierBeforeTextureAccess(texture);
    }
    const bool blit = HasCap(ZEB_OGL_CAP_BLIT);
    const GLenum readTarget = blit ? GL_READ_FRAMEBUFFER : GL_FRAMEBUFFER;
    // Without blit support one framebuffer binding serves both reading and drawing, so attachments
    // left from drawing are removed before the texture goes in.
    if (!blit) {
        DetachExtraColorAttachments(0);
        FramebufferRenderbuffer(GL_DEPTH_ATTACHMENT, 0);
        FramebufferRenderbuffer(GL_STENCIL_ATTACHMENT, 0);
    }
    const GLenum imageTarget = ImageTarget(texture, face);
    m_gl->FramebufferTexture2D(readTarget, GL_COLOR_ATTACHMENT0, imageTarget, texture->Name(), level);
    // An incomplete framebuffer only logs here. The glReadPixels below then raises a GL error, and
    // that makes the method return false.
    const GLenum status = m_gl->CheckFramebufferStatus(readTarget);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        NvWarningF("Read framebuffer incomplete: 0x%x", status);
    if (!blit)
        m_attachments[0].valid = false; // the direct call bypassed the cache

    // The mirroring uses the height of the chosen level, not of the base image: in a level 64 rows
    // high, y = 8 with height 16 becomes 64 - 8 - 16 = 40.
    const SZebSize size = ZebMipLevelSize(texture->Size(), level);
    if (texture->IsBottomUp())
        y = size.height - y - height;

    const int32_t bpp = texture->BytesPerTexel();
    const int32_t rowBytes = width * bpp;
    const bool temporary = !ApplyRowLayout(true, pitch, rowBytes, bpp);
    // With a pack buffer bound, GL would take the destination pointer as an offset into that
    // buffer.
    if (HasCap2(ZEB_OGL_CAP2_PBO))
        BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (!IsES2()) {
        // The read buffer of the read framebuffer; the cache tracks the one bound at the time.
        m_gl->ReadBuffer(GL_COLOR_ATTACHMENT0);
    }
    // Placed after the framebuffer setup, so the check below sees only errors from glReadPixels.
    FlushGLErrors();
    const SZebOglTextureFormat& f = texture->GLFormat();
    bool ok = true;
    if (temporary) {
        NvWarning() << "Texture image download buffer's stride is not properly aligned which "
                       "cause performance penalty!";
        const int32_t scratchPitch = RoundUp(rowBytes, 4);
        uint8_t* scratch = GrowScratch(static_cast<uint64_t>(scratchPitch) * static_cast<uint64_t>(height));
        if (!scratch) {
            // Recorded rather than returned, so that the texture is still detached below.
            ok = false;
        } else {
            m_gl->ReadPixels(x, y, width, height, f.transferFormat, f.transferType, scratch);
            const GLenum error = m_gl->GetError();
            if (error != GL_NO_ERROR) {
                NvErrorF("glReadPixels() with temporary buffer failed! errno=0x%x", error);
                ok = false;
            } else {
                uint8_t* row = static_cast<uint8_t*>(destination);
                // Copies only the bytes of each row, leaving the caller's padding between rows
                // untouched. After a failed read the destination is not written at all.
                for (int32_t r = 0; r < height; ++r) {
                    std::memcpy(row, scratch + static_cast<size_t>(r) * scratchPitch,
                                static_cast<size_t>(rowBytes));
                    row += pitch;
                }
            }
        }
    } else {
        m_gl->ReadPixels(x, y, width, height, f.transferFormat, f.transferType, destination);
        const GLenum error = m_gl->GetError();
        if (error != GL_NO_ERROR) {
            NvErrorF("glReadPixels() failed! errno=0x%x", error);
            ok = false;
        }
    }
    // Runs on success and failure alike, so the framebuffer does not keep hold of the texture
    // after the read.
    m_gl->FramebufferTexture2D(readTarget, GL_COLOR_ATTACHMENT0, imageTarget, 0, 0);
    return ok;
}

// Clears through the framebuffer with glClear, which obeys the scissor box and the color mask, so
// both are set here rather than inherited from the last draw. The result reflects only the context
// check.
bool CZebOglContext::DoClearTexture(CZebTexture* abstractTexture, const SZebClearValue& value, int32_t x,
                                    int32_t y, int32_t width, int32_t height, int32_t face, int32_t level)
{
    if (!GLContextCurrentForTransfer())
        return false;
    auto* texture = static_cast<CZebOglTexture*>(abstractTexture);
    const SZebSize size = ZebMipLevelSize(texture->Size(), level);
    const bool whole = x == 0 && y == 0 && width == size.width && height == size.height;
    if (texture->IsBottomUp())
        y = size.height - y - height;
    BarrierBeforeTextureAccess(texture);
    FramebufferTexture2D(GL_COLOR_ATTACHMENT0, ImageTarget(texture, face), texture->Name(), level, 1);
    // Keeps attachment 0, which was just set, and drops the rest so that the clear reaches this
    // texture alone.
    DetachExtraColorAttachments(1);
    if (HasCap(ZEB_OGL_CAP_DRAW_BUFFERS)) {
        const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
        SetDrawBuffers(1, &drawBuffer);
    }
    FramebufferRenderbuffer(GL_DEPTH_ATTACHMENT, 0);
    FramebufferRenderbuffer(GL_STENCIL_ATTACHMENT, 0);
    if (!whole) {
        SetScissorTestEnabled(true);
        m_gl->Scissor(x, y, width, height);
    } else {
        // A scissor test still enabled from earlier drawing would cut a full clear down to its
        // box.
        SetScissorTestEnabled(false);
    }
    SetClearColor(value.color[0], value.color[1], value.color[2], value.color[3]);
    SetColorMask(true, true, true, true);
    m_gl->Clear(GL_COLOR_BUFFER_BIT);
    return true;
}

// Kind 0 is cleared as color, any other kind as depth and stencil. Each branch attaches the
// buffer, detaches what does not belong and collects the mask for the single glClear at the end.
bool CZebOglContext::DoClearRenderBuffer(CZebRenderBuffer* abstractRenderBuffer, const SZebClearValue& value,
                                         int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!GLContextCurrentForTransfer())
        return false;
    auto* renderBuffer = static_cast<CZebOglRenderBuffer*>(abstractRenderBuffer);
    const SZebSize size = renderBuffer->Size();
    GLbitfield mask = 0;
    if (renderBuffer->Kind() == 0) {
        FramebufferRenderbuffer(GL_COLOR_ATTACHMENT0, renderBuffer->Name(0));
        FramebufferRenderbuffer(GL_DEPTH_ATTACHMENT, 0);
        FramebufferRenderbuffer(GL_STENCIL_ATTACHMENT, 0);
        if (HasCap(ZEB_OGL_CAP_DRAW_BUFFERS)) {
            const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
            SetDrawBuffers(1, &drawBuffer);
        }
        SetClearColor(value.color[0], value.color[1], value.color[2], value.color[3]);
        SetColorMask(true, true, true, true);
        mask = GL_COLOR_BUFFER_BIT;
        DetachExtraColorAttachments(1);
    } else {
        // Nothing is attached for color in this branch, so no draw buffer may be selected.
        if (HasCap(ZEB_OGL_CAP_DRAW_BUFFERS))
            SetDrawBuffers(0, nullptr);
        bool stencilCleared = false;
        // A packed buffer holds depth and stencil under one name, which goes to both attachment
        // points. Otherwise name 0 is depth and name 1 is stencil.
        if (renderBuffer->IsPacked()) {
            FramebufferRenderbuffer(GL_DEPTH_ATTACHMENT, renderBuffer->Name(0));
            FramebufferRenderbuffer(GL_STENCIL_ATTACHMENT, renderBuffer->Name(0));
            SetClearDepth(value.depth);
            SetClearStencil(value.stencil);
            SetDepthMask(true);
            mask = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
            stencilCleared = true;
        } else {
            // Attached even when the name is 0, which detaches whatever was there before. Only
            // parts that exist add their bit to the mask.
            FramebufferRenderbuffer(GL_DEPTH_ATTACHMENT, renderBuffer->Name(0));
            if (renderBuffer->Name(0)) {
                SetClearDepth(value.depth);
                SetDepthMask(true);
                mask |= GL_DEPTH_BUFFER_BIT;
            }
            FramebufferRenderbuffer(GL_STENCIL_ATTACHMENT, renderBuffer->Name(1));
            if (renderBuffer->Name(1)) {
                SetClearStencil(value.stencil);
                mask |= GL_STENCIL_BUFFER_BIT;
                stencilCleared = true;
            }
        }
        // glClear changes only the stencil bits that the write mask lets through, so the mask is
        // opened fully, and only when stencil is being cleared.
        if (stencilCleared) {
            SetStencilMask(true, 0xFFFFFFFFu);
            SetStencilMask(false, 0xFFFFFFFFu);
        }
        DetachExtraColorAttachments(0);
    }
    // Render buffers are mirrored unconditionally, unlike textures, which depend on their flag.
    // With a height of 100, y = 10 and height 20 give 70; a full rectangle gives 0.
    const int32_t flippedY = size.height - y - height;
    if (x == 0 && flippedY == 0 && width == size.width && height == size.height) {
        SetScissorTestEnabled(false);
    } else {
        SetScissorTestEnabled(true);
        m_gl->Scissor(x, flippedY, width, height);
    }
    m_gl->Clear(mask);
    return true;
}

// Applies the queued records in order, by one of three routes: uniform buffers and double buffered
// ones collect the data in their host copy, the others are written to GL at once.
void CZebOglContext::DoCommitBufferUploads()
{
    CZebBufferUploadManager* manager = UploadManager();
    if (!manager)
        return;
    // Writes without the GL context current reach no buffer: the uploads wait for a commit that
    // can apply them instead of being dropped.
    if (!IsGLContextCurrent())
        return;
    // A set, so a buffer with several records in this commit is flipped only once.
    std::unordered_set<CZebOglBuffer*> doubleBuffered;
    for (const SZebUploadRecord& r : manager->PendingUploads()) {
        auto* buffer = static_cast<CZebOglBuffer*>(r.buffer);
        if (!buffer->IsValid())
            continue;
        // No GL call is made for uniform buffers here; the widened dirty range notes which bytes
        // of the host copy have changed.
        if (buffer->Target() == GL_UNIFORM_BUFFER) {
            std::memcpy(buffer->HostCopy() + r.offset, r.block->memory, static_cast<size_t>(r.size));
            buffer->WidenDirtyRange(r.offset, r.size);
        } else if (buffer->IsDoubleBuffered()) {
            doubleBuffered.insert(buffer);
            std::memcpy(buffer->HostCopy() + r.offset, r.block->memory, static_cast<size_t>(r.size));
            buffer->ClearUploaded();
        } else {
            // Shader writes to the buffer must be finished before the update below, or the two
            // could land in either order.
            if (HasCap(ZEB_OGL_CAP_COMPUTE) && IsIncoherentWrite(buffer)) {
                m_gl->MemoryBarrier(kBufferBarrier);
                ClearIncoherentWrite(buffer);
            }
            BindBuffer(buffer->Target(), buffer->Name(0));
            m_gl->BufferSubData(buffer->Target(), r.offset, r.size, r.block->memory);
        }
    }
    // Flipping waits until every record has been merged into the host copies. Done inside the
    // loop, a buffer with two records would flip twice.
    for (CZebOglBuffer* buffer : doubleBuffered)
        buffer->FlipCurrentCopy();
    // Reached only when the records have been processed; the early returns above skip it, which
    // keeps the uploads pending.
    manager->FinishCommit();
}
