/*
 * Blends two sets of morph weights over the union of their names into a new object handed out
 * through out, fading one-sided names from or to zero.
 */
#include "engine/project/nv_storyboard3d_info.h"

void CNvStoryboard3DMorphingInfo::Interpolate(CNvFxArbitraryData* other, float f, CNvFxArbitraryData** out)
{
    if (!out)
        return;
    auto* b = dynamic_cast<CNvStoryboard3DMorphingInfo*>(other);
    if (!b) {
        CNvFxArbitraryData::Interpolate(other, f, out);
        return;
    }
    auto* result = new CNvStoryboard3DMorphingInfo();
    for (auto it = weights.constBegin(); it != weights.constEnd(); ++it) {
        const float a = it.value();
        const float bw = b->weights.value(it.key(), 0.0f);
        result->weights.insert(it.key(), (bw - a) * f + a);
    }
    for (auto it = b->weights.constBegin(); it != b->weights.constEnd(); ++it) {
        // Shared names were blended above; inserting them again would replace the blend.
        if (!weights.contains(it.key()))
            result->weights.insert(it.key(), it.value() * f);
    }
    *out = result;
}
