/*
 * Provides the common base of GPU resources, the texel and mip size helpers, and the binding sets
 * that keep resources alive for drawing. A resource registers with its context's core when
 * constructed and unregisters when destroyed; it stores the core rather than the context, so a
 * release on another thread can still unregister. Binding entries are plain uncounted records
 * until a CZebShaderResourceBindings validates them and takes references.
 */
#include "engine/render/abstraction/zeb_resource.h"

#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_context.h"

// A format outside 0..19 counts as 4 bytes, so callers get a non-zero size rather than an error.
uint8_t ZebBytesPerTexel(int32_t format)
{
    static const uint8_t table[20] = {4, 4, 1, 1, 2, 2, 8, 2, 4, 8, 2, 4, 16, 4, 2, 3, 4, 4, 1, 2};
    if (format < 0 || format >= 20)
        return 4;
    return table[format];
}

// Counts halvings of the longer side down to 1, plus the base level: 1920x1080 takes ten halvings
// and has 11 levels. Sides of zero or less give 1.
int32_t ZebMipLevelCount(int32_t width, int32_t height)
{
    int32_t side = width > height ? width : height;
    int32_t levels = 1;
    while (side > 1) {
        side >>= 1;
        ++levels;
    }
    return levels;
}

SZebSize ZebMipLevelSize(SZebSize size, int32_t level)
{
    if (level <= 0)
        return size;
    // No 32-bit side is larger than 1 after more than 30 halvings, and shifting by the full width
    // of the type would be undefined.
    if (level > 30)
        return SZebSize{1, 1};
    // Each side is clamped separately: 16x4 at level 3 shifts to 2x0 and becomes 2x1.
    SZebSize s{size.width >> level, size.height >> level};
    if (s.width < 1)
        s.width = 1;
    if (s.height < 1)
        s.height = 1;
    return s;
}

// A null context leaves the resource without a core; it is then never registered, and the
// destructor has nothing to undo.
CZebResource::CZebResource(CZebContext* context) : m_core(context ? context->Core() : nullptr)
{
    if (m_core)
        m_core->RegisterResource(this);
}

CZebResource::~CZebResource()
{
    if (!m_core)
        return;
    // The context is used only on its owner thread, where it cannot be destroyed meanwhile; any
    // other thread reaches the core alone.
    if (CZebContext* context = m_core->OwnerContext()) {
        // Only reported: destruction goes on whatever state the command buffer is in.
        if (context->CommandState() > ZEB_COMMAND_ENCODING)
            NvError() << "You are destroying a ZEBA resource while command buffer is not idle or "
                         "encoding!";
    } else if (m_core->IsAttached()) {
        NvWarning() << "You are trying to release a ZEBA resource in a wrong thread!";
    }
    // Unregistered in every case: the registry must never keep a pointer to a freed object. A
    // wrong-thread release is counted and reported when the context is destroyed.
    m_core->UnregisterResource(this);
}

bool CZebResource::IsOnOwnerThread() const
{
    return m_core && m_core->IsOwnerThread();
}

CZebBuffer::CZebBuffer(CZebContext* context, int32_t usage, int32_t updateMode, int32_t byteSize)
    : CZebResource(context), m_usage(usage), m_updateMode(updateMode), m_byteSize(byteSize)
{
}

// Fails without a context or a valid buffer; otherwise the result is the upload manager's.
bool CZebBuffer::UploadData(int32_t offset, const void* source, int32_t size)
{
    CZebContext* context = GetContext();
    if (!context || !IsValid())
        return false;
    return context->UploadManager()->Upload(this, offset, source, size);
}

CZebTexture::CZebTexture(CZebContext* context, int32_t format, SZebSize size, int32_t sampleCount,
                         int32_t usage)
    : CZebResource(context), m_format(format), m_size(size), m_sampleCount(sampleCount), m_usage(usage),
      m_bytesPerTexel(ZebBytesPerTexel(format))
{
}

CZebSampler::CZebSampler(CZebContext* context, const SZebSamplerDesc& desc)
    : CZebResource(context), m_desc(desc)
{
}

CZebRenderBuffer::CZebRenderBuffer(CZebContext* context, int32_t kind, int32_t format, int32_t stencilFormat,
                                   SZebSize size, int32_t sampleCount, int32_t flags)
    : CZebResource(context), m_kind(kind), m_format(format), m_stencilFormat(stencilFormat), m_size(size),
      m_sampleCount(sampleCount), m_flags(flags)
{
}

SZebResourceBinding SZebResourceBinding::InitBuffer(int32_t binding, int32_t stages, CZebBuffer* buffer)
{
    return InitBufferRange(binding, stages, buffer, 0, 0);
}

// Takes no reference on the buffer, so the caller keeps it alive until a binding set has been
// built from the entry.
SZebResourceBinding SZebResourceBinding::InitBufferRange(int32_t binding, int32_t stages, CZebBuffer* buffer,
                                                         int32_t offset, int32_t size)
{
    SZebResourceBinding b;
    b.binding = binding;
    b.stages = stages;
    b.kind = 0;
    b.resource = buffer;
    b.u.range.offset = offset;
    b.u.range.size = size;
    return b;
}

SZebResourceBinding SZebResourceBinding::InitTexture(int32_t binding, int32_t stages, CZebTexture* texture,
                                                     CZebSampler* sampler)
{
    SZebResourceBinding b;
    b.binding = binding;
    b.stages = stages;
    b.kind = 1;
    b.resource = texture;
    // The sampler shares the union u with the buffer range, so it may be read only when kind is 1.
    // It may be null.
    b.u.sampler = sampler;
    return b;
}

// Stops at the first bad entry; a null resource fails without a message. An empty list is valid.
bool ValidateZebResourceBindings(CZebContext* context, const std::vector<SZebResourceBinding>& entries)
{
    for (const SZebResourceBinding& e : entries) {
        if (e.binding < 0) {
            NvWarningF("Invalid binding number %d!", e.binding);
            return false;
        }
        if (e.kind > 7 || e.kind < 0) {
            NvWarningF("Unknown binding usage %d!", e.kind);
            return false;
        }
        if (!e.resource)
            return false;
        // Kinds 3 and 4 must belong to this very context; the other kinds are not checked for it.
        if ((e.kind == 3 || e.kind == 4) && e.resource->GetContext() != context) {
            NvError() << "You can't bind an image comes from other thread to write!";
            return false;
        }
    }
    return true;
}

CZebShaderResourceBindings::CZebShaderResourceBindings(CZebContext* context,
                                                       std::vector<SZebResourceBinding> entries)
    : CZebResource(context), m_entries(std::move(entries))
{
    m_valid = ValidateZebResourceBindings(context, m_entries);
    if (!m_valid) {
        // No references have been taken yet, so the entries must go: the destructor would
        // otherwise release samplers this set never counted.
        m_entries.clear();
        return;
    }
    for (const SZebResourceBinding& e : m_entries) {
        // insert reports true only the first time, so a resource is counted once however many
        // entries name it, while samplers are counted per entry. One texture at bindings 0 and 1
        // with the same sampler costs one texture reference and two sampler references.
        if (m_heldResources.insert(e.resource).second)
            e.resource->AddRef();
        // Execution binds the entry's sampler too: it must outlive the caller's reference and the
        // context's sampler cache.
        if (e.kind == 1 && e.u.sampler)
            e.u.sampler->AddRef();
    }
}

// Mirrors the constructor's counting, samplers once per entry and resources once per set, so
// m_entries must not change in between.
CZebShaderResourceBindings::~CZebShaderResourceBindings()
{
    for (const SZebResourceBinding& e : m_entries)
        if (e.kind == 1 && e.u.sampler)
            e.u.sampler->Release();
    for (CZebResource* r : m_heldResources)
        r->Release();
    m_heldResources.clear();
    m_entries.clear();
}
