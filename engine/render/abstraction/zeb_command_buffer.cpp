// Front operations of the command buffer: the pass state machine and the device checks every
// recorded call goes through before it reaches the backend.

#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

namespace {

// A power of two has a single bit set, so v & (v - 1) clears it to 0: 8 & 7 is 0, while 12 & 11
// leaves 8. Zero and negative sizes are refused first.
bool IsPowerOfTwo(int32_t v)
{
    return v > 0 && (v & (v - 1)) == 0;
}

} // namespace

const char* CZebCommandBuffer::PassName(int32_t pass)
{
    switch (pass) {
    case ZEB_PASS_GRAPHICS:
        return "GraphicsPass";
    case ZEB_PASS_COMPUTE:
        return "ComputePass";
    case ZEB_PASS_BLIT:
        return "BlitPass";
    default:
        return "NoPass";
    }
}

// Drops the held references even with a pass still open, which ReleaseRecordedResources would
// refuse.
CZebCommandBuffer::~CZebCommandBuffer()
{
    ReleaseHeldList();
}

// Begin operations require ZEB_PASS_NONE, which keeps passes from nesting; other callers name the
// pass they belong to. On a mismatch the caller returns without reaching the backend, so the only
// sign is this warning.
bool CZebCommandBuffer::CheckPass(const char* operation, int32_t required)
{
    if (m_currentPass == required)
        return true;
    NvWarningF("Command buffer: You can't call '%s' while the current pass is: %s", operation,
               PassName(m_currentPass));
    return false;
}

// Checks every color attachment before the backend is touched. A refused begin leaves the pass at
// none, so the draw calls that follow are turned away by CheckPass as well.
void CZebCommandBuffer::BeginGraphicsPass(CZebGraphicsRenderTarget* target, int32_t option)
{
    CZebContext* context = GetContext();
    if (!context || !CheckPass("BeginGraphicsPass", ZEB_PASS_NONE) || !target)
        return;
    for (const SZebColorAttachment& a : target->colorAttachments) {
        if (a.texture && a.texture->GetContext() != context) {
            NvError() << "You can't use a texture comes from other thread as color attachment!";
            return;
        }
        CZebTexture* resolveTexture = a.GetResolveTexture();
        if (!resolveTexture)
            continue;
        int32_t aw = 0, ah = 0;
        if (!a.GetAttachmentSize(&aw, &ah) || aw <= 0 || ah <= 0)
            return;
        // Without feature 8 the resolve level must cover the attachment: a 1280x720 level under a
        // 1920x1080 attachment is refused. With the feature the two sizes are not compared.
        if (!context->IsFeatureSupported(8)) {
            const SZebSize rs = ZebMipLevelSize(resolveTexture->Size(), a.GetResolveLevel());
            if (rs.width < aw || rs.height < ah) {
                NvError() << "Resolve texture is smaller than color attachment!";
                return;
            }
        }
        int32_t rw = 0, rh = 0;
        a.GetResolveSize(&rw, &rh);
        if (rw <= 0 || rh <= 0)
            return;
    }
    DoBeginGraphicsPass(target, option);
    m_currentPass = ZEB_PASS_GRAPHICS;
}

void CZebCommandBuffer::EndGraphicsPass()
{
    if (!GetContext() || !CheckPass("EndGraphicsPass", ZEB_PASS_GRAPHICS))
        return;
    DoEndGraphicsPass();
    m_currentPass = ZEB_PASS_NONE;
}

void CZebCommandBuffer::SetGraphicsPipelineState(CZebGraphicsPipelineState* pipeline)
{
    if (!GetContext() || !CheckPass("SetGraphicsPipelineState", ZEB_PASS_GRAPHICS))
        return;
    if (!pipeline || !pipeline->IsValid())
        return;
    DoSetGraphicsPipelineState(pipeline);
}

void CZebCommandBuffer::SetVertexBuffers(const SZebVertexBufferBinding* bindings, int32_t count,
                                         CZebBuffer* indexBuffer, uint32_t indexOffset, bool indices32)
{
    if (!GetContext() || !CheckPass("SetVertexBuffers", ZEB_PASS_GRAPHICS))
        return;
    // A null array forces the count to 0, so the backend does not get a count without bindings to
    // read; the index buffer is still passed on.
    DoSetVertexBuffers(bindings, bindings ? count : 0, indexBuffer, indexOffset, indices32);
}

void CZebCommandBuffer::SetViewport(const SZebViewport& viewport)
{
    if (!GetContext() || !CheckPass("SetViewport", ZEB_PASS_GRAPHICS))
        return;
    DoSetViewport(viewport);
}

void CZebCommandBuffer::SetScissor(const SZebScissorRect& rect)
{
    if (!GetContext() || !CheckPass("SetScissor", ZEB_PASS_GRAPHICS))
        return;
    DoSetScissor(rect);
}

void CZebCommandBuffer::Draw(int32_t vertexCount, int32_t firstVertex, int32_t instanceCount,
                             int32_t firstInstance)
{
    CZebContext* context = GetContext();
    if (!context || !CheckPass("Draw", ZEB_PASS_GRAPHICS))
        return;
    if (instanceCount > 1 && !context->IsFeatureSupported(9)) {
        NvWarning()
            << "Instance rendering is not supported in this device! Fallback to non-instanced rendering.";
        // The draw still happens, with one instance in place of the requested number;
        // firstInstance is passed on unchanged.
        instanceCount = 1;
    }
    DoDraw(vertexCount, firstVertex, instanceCount, firstInstance);
}

void CZebCommandBuffer::DrawIndexed(int32_t indexCount, int32_t firstIndex, int32_t baseVertex,
                                    int32_t instanceCount, int32_t firstInstance)
{
    CZebContext* context = GetContext();
    if (!context || !CheckPass("DrawIndexed", ZEB_PASS_GRAPHICS))
        return;
    if (instanceCount > 1 && !context->IsFeatureSupported(9)) {
        NvWarning()
            << "Instance rendering is not supported in this device! Fallback to non-instanced rendering.";
        instanceCount = 1;
    }
    if (baseVertex != 0 && !context->IsFeatureSupported(19)) {
        NvWarning() << "Vertex offset is not supported in this device!";
        // The draw goes ahead with base 0, so on such a device the indices have to address the
        // vertices directly.
        baseVertex = 0;
    }
    DoDrawIndexed(indexCount, firstIndex, baseVertex, instanceCount, firstInstance);
}

void CZebCommandBuffer::SetShaderResourceBindings(CZebShaderResourceBindings* bindings)
{
    if (!GetContext())
        return;
    // Two passes accept bindings, and CheckPass can only test for one, so the test is written out
    // here.
    if (m_currentPass != ZEB_PASS_GRAPHICS && m_currentPass != ZEB_PASS_COMPUTE) {
        NvWarning()
            << "Command buffer: You can't call SetShaderResourceBindings while the current pass is not "
               "graphics or compute pass!";
        return;
    }
    if (!bindings || !bindings->IsValid())
        return;
    DoSetShaderResourceBindings(bindings);
}

void CZebCommandBuffer::BeginBlitPass()
{
    if (!GetContext() || !CheckPass("BeginBlitPass", ZEB_PASS_NONE))
        return;
    DoBeginBlitPass();
    m_currentPass = ZEB_PASS_BLIT;
}

void CZebCommandBuffer::EndBlitPass()
{
    if (!GetContext() || !CheckPass("EndBlitPass", ZEB_PASS_BLIT))
        return;
    DoEndBlitPass();
    m_currentPass = ZEB_PASS_NONE;
}

void CZebCommandBuffer::GenerateMipmap(CZebTexture* texture)
{
    CZebContext* context = GetContext();
    if (!context || !CheckPass("GenerateMipmap", ZEB_PASS_BLIT))
        return;
    if (!texture || !texture->IsValid() || !texture->IsMipmapped())
        return;
    // Without feature 14 both sides must be powers of two: 1024x512 passes, 1920x1080 does not.
    if (!context->IsFeatureSupported(14) &&
        (!IsPowerOfTwo(texture->Size().width) || !IsPowerOfTwo(texture->Size().height))) {
        NvWarning() << "Generating mipmap for NPOT texture is not supported!";
        return;
    }
    if (texture->GetContext() != context) {
        NvError() << "It's not allowed to generate mipmap for a texture comes from other thread!";
        return;
    }
    DoGenerateMipmap(texture);
}

// Takes one reference per call, so a resource held twice is listed twice and released twice.
void CZebCommandBuffer::HoldResource(CZebResource* resource)
{
    if (!resource)
        return;
    resource->AddRef();
    m_heldResources.push_back(resource);
}

void CZebCommandBuffer::ReleaseHeldList()
{
    // The member list is emptied before the first Release, so a release that ends up changing
    // m_heldResources cannot disturb this loop.
    std::vector<CZebResource*> held;
    held.swap(m_heldResources);
    for (CZebResource* r : held)
        r->Release();
}

void CZebCommandBuffer::ReleaseRecordedResources()
{
    // Does nothing while a pass is open or the buffer is executing, when recorded commands may
    // still need the resources; the references stay until a later call.
    if (m_currentPass != ZEB_PASS_NONE || m_executing)
        return;
    std::vector<CZebResource*> held;
    held.swap(m_heldResources);
    // Recording storage goes first, so the held resources outlive whatever was recorded against
    // them.
    ReleaseRecordingStorage();
    for (CZebResource* r : held)
        r->Release();
}

// Returns true when a pass had to be closed. EndCommandEncoding calls it before EndEncoding, so
// the backend gets the matching end operation first.
bool CZebCommandBuffer::CloseOpenPass()
{
    const int32_t pass = m_currentPass;
    if (pass == ZEB_PASS_NONE)
        return false;
    // An effect that forgot to end its pass must not leave every later pass of this thread refused.
    NvErrorF("Command buffer: the %s was still open when command encoding ended; it is closed now",
             PassName(pass));
    if (pass == ZEB_PASS_GRAPHICS)
        DoEndGraphicsPass();
    else if (pass == ZEB_PASS_BLIT)
        DoEndBlitPass();
    else
        EndComputePass();
    m_currentPass = ZEB_PASS_NONE;
    return true;
}
