#pragma once
// The records that 3D storyboard effects take as object parameters. The 3D storyboard effect's
// descriptor creates, fills and reads them; here they are plain counted containers. Only the morph
// weights interpolate; the others step between keys as every object value does.

#include "engine/effects/nv_fx_arbitrary_data.h"
#include "engine/effects/nv_storyboard3d_fake_face_landmarks.h"
#include "engine/foundation/nv_types.h"

class CNvStoryboard3DMorphingInfo : public CNvFxArbitraryData
{
public:
    CNvHash<CNvByteArray, float> weights; // morph target name → weight

    // Targets missing on one side count as weight 0 there; without `other` the base step applies.
    void Interpolate(CNvFxArbitraryData* other, float f, CNvFxArbitraryData** out) override;

protected:
    ~CNvStoryboard3DMorphingInfo() override = default;
};

struct SNvStoryboard3DMaterialEntry
{
    int64_t value = 0;
    CNvString texts[5];
};

class CNvStoryboard3DMaterialInfo : public CNvFxArbitraryData
{
public:
    CNvHash<CNvString, CNvMap<int64_t, SNvStoryboard3DMaterialEntry>> materials;

protected:
    ~CNvStoryboard3DMaterialInfo() override = default;
};

struct SNvStoryboard3DSceneAnimEntry
{
    CNvString first;
    CNvString second;
    int64_t value = 0;
};

class CNvStoryboard3DSceneAnimInfo : public CNvFxArbitraryData
{
public:
    CNvList<SNvStoryboard3DSceneAnimEntry> entries;

protected:
    ~CNvStoryboard3DSceneAnimInfo() override = default;
};

struct SNvStoryboard3DSceneTexControlEntry
{
    CNvString first;
    CNvString second;
    uint8_t fields[32] = {};
};

class CNvStoryboard3DSceneTexControlInfo : public CNvFxArbitraryData
{
public:
    CNvHash<CNvString, SNvStoryboard3DSceneTexControlEntry> entries;

protected:
    ~CNvStoryboard3DSceneTexControlInfo() override = default;
};

// Per-name texture and bone-operation records of a 3D scene. Settings carry them for compatibility;
// no renderer here reads them, so their values stay opaque texts.
class CNvStoryboard3DTextureInfo : public CNvFxArbitraryData
{
public:
    CNvHash<CNvString, CNvString> entries;

protected:
    ~CNvStoryboard3DTextureInfo() override = default;
};

class CNvStoryboard3DBoneOpInfo : public CNvFxArbitraryData
{
public:
    CNvHash<CNvString, CNvString> entries;

protected:
    ~CNvStoryboard3DBoneOpInfo() override = default;
};
