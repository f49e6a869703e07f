#pragma once
// CNvStoryboard3DFakeFaceLandmarks: tracked face landmarks as an object parameter value: `points`
// holds 3D points as three floats each, `indices` an optional index list. The 3D storyboard effects
// fill it; "local highlight" reads it, so it lives with the effects that consume it.

#include "engine/effects/nv_fx_arbitrary_data.h"
#include "engine/foundation/nv_types.h"

class CNvStoryboard3DFakeFaceLandmarks : public CNvFxArbitraryData
{
public:
    CNvVector<float> points;
    CNvVector<int32_t> indices;

protected:
    ~CNvStoryboard3DFakeFaceLandmarks() override = default;
};
