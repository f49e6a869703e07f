#pragma once
// CNvFxArbitraryData: the counted base of every parameter value that is an object rather than a
// plain number or text (mask regions, expression variables, 3D storyboard records). The effect
// framework stores and hands these objects on without knowing their kind; the kinds themselves live
// with their users.

#include "engine/foundation/nv_ref_counted_obj_base.h"

#include "engine/foundation/nv_types.h"

struct SNvMaskRegion;

class CNvFxArbitraryData : public CNvRefCountedObjBase
{
public:
    CNvFxArbitraryData() = default;

    // The value between this object and `other` at factor f. The base steps: this object while
    // f < 1, else `other` (which may be null). What is handed out carries a reference for the
    // caller; a null `out` does nothing.
    virtual void Interpolate(CNvFxArbitraryData* other, float f, CNvFxArbitraryData** out);

    // Copies this object's content into `target`. Kinds without a copy log and answer false.
    virtual bool CopyTo(CNvFxArbitraryData* target);
    // The mask regions when the object is a region list, else null: a reader refuses an object of
    // another kind set under its parameter instead of misreading it, and the effects read the
    // list without knowing the project model's class.
    virtual const CNvList<SNvMaskRegion>* MaskRegions() const { return nullptr; }

protected:
    ~CNvFxArbitraryData() override = default;
};
