/*
 * Default behaviour of object parameter values: interpolation hands out one of the two objects
 * with a reference added, and copying is refused.
 */
#include "engine/effects/nv_fx_arbitrary_data.h"

#include "engine/foundation/nv_log.h"

void CNvFxArbitraryData::Interpolate(CNvFxArbitraryData* other, float f, CNvFxArbitraryData** out)
{
    if (!out)
        return;
    // A NaN factor fails this comparison and picks `other`.
    CNvFxArbitraryData* chosen = f < 1.0f ? this : other;
    if (chosen)
        chosen->AddRef();
    *out = chosen;
}

bool CNvFxArbitraryData::CopyTo(CNvFxArbitraryData* /*target*/)
{
    NvWarning() << "CNvFxArbitraryData::CopyTo() not implemented!";
    return false;
}
