#pragma once
// CNvPendingVideoEffect: the renderer of a built-in effect whose drawing is not built yet but which
// other effects need as a named sub-effect. It takes every parameter its descriptor declares and the
// context the descriptor makes, so callers can drive it fully; each render logs and fails without
// drawing, and the caller handles that as any failing sub-effect.

#include "engine/effects/nv_base_video_effect.h"
#include "engine/foundation/nv_log.h"

class CNvPendingVideoEffect : public CNvBaseGPUVideoEffect
{
public:
    CNvPendingVideoEffect() = default;

protected:
    ~CNvPendingVideoEffect() override = default;

    NvResult RenderEffect(INvVideoFrame**, uint32_t, INvVideoFrame*, INvEffectSettings*, INvEffectContext*,
                          int32_t) override
    {
        NvError() << "Rendering is not available yet! video effect=" << EffectName();
        return NV_E_FAIL;
    }
};
