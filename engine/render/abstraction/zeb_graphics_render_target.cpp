/*
 * Builds render targets out of colour attachment records and compares them with the pipeline that
 * is to draw into them. A record counts its references by hand: the Init functions and CopyFrom
 * take them without dropping what the record held before, and Release gives them back. A target
 * makes its own counted copy of each record, so the caller still has to release the ones it passed
 * in. The resolve functions work out which region of the resolve texture is written and how far it
 * is shifted vertically.
 */
#include "engine/render/abstraction/zeb_graphics_render_target.h"

#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <algorithm>

namespace {

template <typename T> void AddRefOf(T* p)
{
    if (p)
        p->AddRef();
}

// Takes the pointer by reference and nulls it, so releasing the same member twice drops only one
// reference.
template <typename T> void ReleaseOf(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

// Without a texture the outputs stay untouched. A 1920x1080 texture at level 2 gives 480x270.
bool TextureLevelSize(const CZebTexture* texture, int32_t level, int32_t* w, int32_t* h)
{
    if (!texture)
        return false;
    const SZebSize s = ZebMipLevelSize(texture->Size(), level);
    *w = s.width;
    *h = s.height;
    return true;
}

} // namespace

// The record must hold nothing, being either fresh or released: the reset overwrites its pointers
// without releasing them.
void SZebColorAttachment::Init(CZebTexture* t)
{
    *this = SZebColorAttachment();
    texture = t;
    AddRefOf(t);
}

// Needs an empty record just as Init does. The texture stays null, which matters because the size
// and format checks look at the texture first.
void SZebColorAttachment::InitRenderBuffer(CZebRenderBuffer* rb)
{
    *this = SZebColorAttachment();
    renderBuffer = rb;
    AddRefOf(rb);
}

void SZebColorAttachment::InitEmpty()
{
    *this = SZebColorAttachment();
}

// Meant for a record that holds nothing. Plain assignment would copy the pointers without counting
// them and leave two records owning one resolve target.
void SZebColorAttachment::CopyFrom(const SZebColorAttachment& other)
{
    texture = other.texture;
    renderBuffer = other.renderBuffer;
    face = other.face;
    level = other.level;
    samples = other.samples;
    AddRefOf(texture);
    AddRefOf(renderBuffer);
    resolve = nullptr;
    if (other.resolve) {
        // Each record deletes its own resolve target, so the copy gets a separate one with its own
        // reference on the texture.
        resolve = new SZebResolveTarget(*other.resolve);
        AddRefOf(resolve->texture);
    }
}

// Leaves all pointers null, so calling it again is harmless. The resolve texture has to go before
// the struct that holds its pointer is deleted.
void SZebColorAttachment::Release()
{
    if (resolve) {
        ReleaseOf(resolve->texture);
        delete resolve;
        resolve = nullptr;
    }
    ReleaseOf(renderBuffer);
    ReleaseOf(texture);
}

void SZebColorAttachment::SetResolveTexture(CZebTexture* t)
{
    if (!resolve)
        resolve = new SZebResolveTarget();
    // Counted before the old one is released, so setting the same texture again cannot destroy it.
    // Null removes the texture but keeps the region.
    AddRefOf(t);
    ReleaseOf(resolve->texture);
    resolve->texture = t;
}

// May be called before SetResolveTexture. The values are stored unchecked; GetResolveSize tests
// them against the real sizes.
void SZebColorAttachment::SetResolveRegion(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!resolve)
        resolve = new SZebResolveTarget();
    resolve->x = x;
    resolve->y = y;
    resolve->width = width;
    resolve->height = height;
}

void SZebColorAttachment::GetResolveRegion(int32_t* x, int32_t* y, int32_t* width, int32_t* height) const
{
    if (x)
        *x = resolve ? resolve->x : 0;
    if (y)
        *y = resolve ? resolve->y : 0;
    if (width)
        *width = resolve ? resolve->width : 0;
    if (height)
        *height = resolve ? resolve->height : 0;
}

bool SZebColorAttachment::GetAttachmentSize(int32_t* w, int32_t* h) const
{
    if (texture)
        return TextureLevelSize(texture, level, w, h);
    if (renderBuffer) {
        *w = renderBuffer->Size().width;
        *h = renderBuffer->Size().height;
        return true;
    }
    return false;
}

// The outputs are zeroed first, so each early return reports that nothing can be resolved. With
// attachment and resolve texture both 1280x720, x = 100 and width = height = 0, the result is
// 1180x720.
void SZebColorAttachment::GetResolveSize(int32_t* width, int32_t* height) const
{
    *width = 0;
    *height = 0;
    int32_t aw = 0, ah = 0, rw = 0, rh = 0;
    if (!resolve || !GetAttachmentSize(&aw, &ah) || aw <= 0 || ah <= 0 || !resolve->texture)
        return;
    TextureLevelSize(resolve->texture, resolve->level, &rw, &rh);
    if (rw <= 0 || rh <= 0)
        return;
    // An attachment 640 wide with a resolve texture 800 wide leaves columns 0..639 usable.
    const int32_t usableW = std::min(aw, rw);
    const int32_t usableH = rh;
    const SZebResolveTarget& r = *resolve;
    // A width of 0 passes because it stands for the rest of the row, but x itself must lie inside.
    // With 640 usable columns, x = 600 and width = 50 end at 650 and are rejected.
    const bool xOk = r.x >= 0 && r.x < usableW && (r.width == 0 || (r.width > 0 && r.x + r.width <= usableW));
    const bool yOk =
        r.y >= 0 && r.y < usableH && (r.height == 0 || (r.height > 0 && r.y + r.height <= usableH));
    if (!xOk || !yOk) {
        NvWarning() << "Resolve region out of bounds!";
        return;
    }
    *width = r.width ? r.width : usableW - r.x;
    *height = r.height ? r.height : rh - r.y;
}

// Non-zero only on the OpenGL backend when feature 8 is not supported, and only if the resolve
// texture is taller than the attachment: heights of 720 and 700 give 20.
int32_t SZebColorAttachment::GetResolveYOffset() const
{
    int32_t aw = 0, ah = 0;
    if (!GetAttachmentSize(&aw, &ah) || aw <= 0 || ah <= 0)
        return 0;
    // Picks the texture before the render buffer, the same order GetAttachmentSize uses, so size
    // and context come from one object.
    CZebResource* owner = texture ? static_cast<CZebResource*>(texture) : renderBuffer;
    CZebContext* context = owner ? owner->GetContext() : nullptr;
    if (!context || context->GetBackendType() != ZEB_BACKEND_OPENGL || context->IsFeatureSupported(8))
        return 0;
    int32_t rw = 0, rh = 0;
    if (!resolve || !TextureLevelSize(resolve->texture, resolve->level, &rw, &rh) || rw <= 0 || rh <= 0)
        return 0;
    if (rh - ah >= 0)
        return rh - ah;
    NvWarning() << "Resolve texture is smaller than color attachment!";
    return 0;
}

CZebGraphicsRenderTarget* CZebGraphicsRenderTarget::Create(const SZebColorAttachment& attachment,
                                                           CZebRenderBuffer* depthStencil, int32_t option)
{
    // The temporary list holds uncounted copies of the pointers. That works because a record has
    // no destructor and CreateFromDesc counts its own references.
    return CreateFromDesc(std::vector<SZebColorAttachment>{attachment}, depthStencil, option);
}

CZebGraphicsRenderTarget*
CZebGraphicsRenderTarget::CreateFromDesc(const std::vector<SZebColorAttachment>& list,
                                         CZebRenderBuffer* depthStencil, int32_t option)
{
    auto* target = new CZebGraphicsRenderTarget();
    // resize creates default records that hold nothing, which is what CopyFrom needs.
    target->colorAttachments.resize(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        target->colorAttachments[i].CopyFrom(list[i]);
    target->depthStencil = depthStencil;
    AddRefOf(depthStencil);
    target->option = option;
    return target;
}

CZebGraphicsRenderTarget::~CZebGraphicsRenderTarget()
{
    ReleaseOf(depthStencil);
    for (size_t i = colorAttachments.size(); i-- > 0;)
        colorAttachments[i].Release();
}

// An attachment with neither texture nor render buffer matches any format, and without a
// depth/stencil buffer the depth and stencil formats are not compared. Sample counts are left to
// CheckSampleCounts.
bool CZebGraphicsRenderTarget::IsCompatible(const SZebRenderTargetFormat& format) const
{
    if (colorAttachments.size() != format.colorFormats.size())
        return false;
    for (size_t i = 0; i < colorAttachments.size(); ++i) {
        const SZebColorAttachment& a = colorAttachments[i];
        if (a.texture && a.texture->Format() != format.colorFormats[i])
            return false;
        if (!a.texture && a.renderBuffer && a.renderBuffer->Format() != format.colorFormats[i])
            return false;
    }
    if (depthStencil && (depthStencil->Format() != format.depthFormat ||
                         depthStencil->StencilFormat() != format.stencilFormat))
        return false;
    return option == format.option;
}

// Empty attachments and those without a positive size are skipped; the first usable one sets the
// size the rest must equal. With no usable attachment and no depth/stencil buffer the result is
// (0, 0).
void CZebGraphicsRenderTarget::GetTargetSize(int32_t* width, int32_t* height) const
{
    int32_t w = 0, h = 0;
    bool set = false;
    for (const SZebColorAttachment& a : colorAttachments) {
        int32_t aw = 0, ah = 0;
        if (a.texture) {
            aw = a.texture->Size().width;
            ah = a.texture->Size().height;
        } else if (a.renderBuffer) {
            aw = a.renderBuffer->Size().width;
            ah = a.renderBuffer->Size().height;
        } else {
            continue;
        }
        if (aw <= 0 || ah <= 0)
            continue;
        if (!set) {
            w = aw;
            h = ah;
            set = true;
        } else if (aw != w || ah != h) {
            NvWarning() << (a.texture ? "Target color texture size mismatch!"
                                      : "Target color render buffer size mismatch!");
            *width = *height = -1;
            return;
        }
    }
    if (depthStencil) {
        const SZebSize s = depthStencil->Size();
        if (set && (s.width != w || s.height != h)) {
            NvWarning() << "Target depth/stencil render buffer size mismatch!";
            *width = *height = -1;
            return;
        }
        // With no usable colour attachment, the depth/stencil buffer alone decides the size.
        if (!set) {
            w = s.width;
            h = s.height;
        }
    }
    *width = w;
    *height = h;
}

// Only logs; the caller gets no result to act on. The implicit multisample option exempts textures
// alone: with a count of 4, a single-sample texture then passes, while a single-sample render
// buffer or depth/stencil buffer is still reported.
void CZebGraphicsRenderTarget::CheckSampleCounts(int32_t count) const
{
    for (const SZebColorAttachment& a : colorAttachments) {
        if (a.texture) {
            if (!(option & ZEB_RENDER_TARGET_IMPLICIT_MULTISAMPLE) && a.texture->SampleCount() != count)
                NvError() << "Color attachment texture sample count doesn't match that of graphics pipeline!";
        } else if (a.renderBuffer && a.renderBuffer->SampleCount() != count) {
            NvError()
                << "Color attachment render buffer sample count doesn't match that of graphics pipeline!";
        }
    }
    if (depthStencil && depthStencil->SampleCount() != count)
        NvError()
            << "Depth/Stencil attachment render buffer sample count doesn't match that of graphics pipeline!";
}
