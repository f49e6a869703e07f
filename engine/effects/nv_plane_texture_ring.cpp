/*
 * Hands out the textures of the set whose turn it is and rebuilds that set when its formats,
 * chroma count or size differ from the request. Prepare does not move the ring on: calls return
 * the same set until Advance is called.
 */
#include "engine/effects/nv_plane_texture_ring.h"

#include "engine/effects/nv_release_ref.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

CZebTexture* const* CNvPlaneTextureRing::Prepare(int32_t lumaFormat, int32_t chromaFormat, int32_t chromaCount,
                                                 int32_t w, int32_t h)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context || m_sets.empty())
        return nullptr;
    SSet& set = m_sets[size_t(m_next)];
    if (set.lumaFormat == lumaFormat && set.chromaFormat == chromaFormat && set.chromaCount == chromaCount &&
        set.width == w && set.height == h)
        return set.planes;
    Free(set);
    // Rounding up keeps the last odd column and row: a 5 × 3 picture gets 3 × 2 chroma planes.
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    set.planes[0] = context->CreateTexture(lumaFormat, SZebSize{w, h}, 1, 0);
    for (int32_t k = 1; k <= chromaCount; ++k)
        set.planes[k] = context->CreateTexture(chromaFormat, SZebSize{cw, ch}, 1, 0);
    // One missing plane gives up the whole set, so its description stays at the defaults and a
    // later call tries again.
    for (int32_t k = 0; k <= chromaCount; ++k) {
        if (!set.planes[k]) {
            Free(set);
            return nullptr;
        }
    }
    set.lumaFormat = lumaFormat;
    set.chromaFormat = chromaFormat;
    set.chromaCount = chromaCount;
    set.width = w;
    set.height = h;
    return set.planes;
}

void CNvPlaneTextureRing::Release()
{
    for (SSet& set : m_sets)
        Free(set);
}

void CNvPlaneTextureRing::Free(SSet& set)
{
    for (CZebTexture*& t : set.planes)
        NvReleaseRef(t);
    set = SSet();
}
