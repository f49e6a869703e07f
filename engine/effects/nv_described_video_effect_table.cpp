// Described-only built-in video effects, one row per effect (kept apart from the rendered table so
// the two grow without touching each other). A row gains its create-effect function when its
// renderer is built; a name must not appear in both tables.

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_grid.h"
#include "engine/effects/nv_liquefaction.h"
#include "engine/effects/nv_mosaic.h"
#include "engine/effects/nv_page_curl.h"
#include "engine/effects/nv_pixel_gap_fill.h"
#include "engine/effects/nv_point_net.h"
#include "engine/effects/nv_vr_rotation.h"

#include <QByteArray>

#include <utility>

namespace {

const SNvBuiltinVideoEffectEntry kDescribedVideoEffects[] = {
    // Colour effects.
    // Transitions.
    {"page curl", &NvCreatePageCurlDescriptor, &NvCreatePageCurlEffect},
    // Placement and alpha.
    // Blur, detail, skin, glow, edge, mask, stylise, distortion and generator effects.
    {"grid", &NvCreateGridDescriptor, &NvCreateGridEffect},
    {"mosaic", &NvCreateMosaicDescriptor, &NvCreateMosaicEffect},
    {"point net", &NvCreatePointNetDescriptor, &NvCreatePointNetEffect},
    {"liquefaction", &NvCreateLiquefactionDescriptor, &NvCreateLiquefactionEffect},
    {"vr rotation", &NvCreateVrRotationDescriptor, &NvCreateVRRotationEffect},
    {"pixel gap fill", &NvCreatePixelGapFillDescriptor, &NvCreatePixelGapFillEffect},
};

} // namespace

const SNvBuiltinVideoEffectEntry* NvDescribedVideoEffectRows()
{
    return kDescribedVideoEffects;
}

int32_t NvDescribedVideoEffectRowCount()
{
    return int32_t(sizeof(kDescribedVideoEffects) / sizeof(kDescribedVideoEffects[0]));
}

bool NvBuiltinVideoEffectRenders(const char* name)
{
    for (const auto& [rows, count] : {std::pair{NvBuiltinVideoEffectRows(), NvBuiltinVideoEffectRowCount()},
                                      std::pair{NvDescribedVideoEffectRows(), NvDescribedVideoEffectRowCount()}})
        for (int32_t i = 0; i < count; ++i)
            if (qstrcmp(rows[i].name, name) == 0)
                return rows[i].createEffect != nullptr;
    return false;
}
