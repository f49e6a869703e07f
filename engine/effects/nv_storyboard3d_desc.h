#pragma once
// The "storyboard3d" effect as the effect framework sees it: its parameters, defined here where its
// users (the positioner, the catalogue) reach them. The storyboard library, which the framework
// cannot include, registers at engine start the factories that add its effect context, its filters'
// sub-effects and its renderer; without them the descriptor has a plain context and each render
// fails undrawn.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_storyboard_desc.h" // the factory signatures

// The "storyboard3d" effect's parameter ids.
enum ENvStoryboard3DParam : int32_t
{
    NV_STORYBOARD3D_PARAM_DESCRIPTION_FILE = 100,
    NV_STORYBOARD3D_PARAM_DESCRIPTION_STRING = 125,
    NV_STORYBOARD3D_PARAM_RESOURCE_DIR = 150,
    NV_STORYBOARD3D_PARAM_BACKGROUND_COLOR = 200,
    NV_STORYBOARD3D_PARAM_DRAW_BACKGROUND_IMAGE = 250,
    NV_STORYBOARD3D_PARAM_PROGRESS = 300,
    NV_STORYBOARD3D_PARAM_STRETCH_TIME = 400,
    NV_STORYBOARD3D_PARAM_SCENE_ANIMATION = 500,
    NV_STORYBOARD3D_PARAM_UP_VECTOR = 600,
    NV_STORYBOARD3D_PARAM_FACE_CAMERA = 1000,
    NV_STORYBOARD3D_PARAM_FACE_CAMERA_FOV_Y = 1100,
    NV_STORYBOARD3D_PARAM_FACE_CAMERA_NEAR = 1110,
    NV_STORYBOARD3D_PARAM_FACE_CAMERA_FAR = 1120,
    NV_STORYBOARD3D_PARAM_IGNORE_MATRIX1 = 1200,
    NV_STORYBOARD3D_PARAM_MORPHING = 1500,
    NV_STORYBOARD3D_PARAM_SCENE_TEXTURE_CONTROL = 1600,
    NV_STORYBOARD3D_PARAM_ABSOLUTE_RESOURCE_PATHS = 2000,
    NV_STORYBOARD3D_PARAM_CLEAR_CACHES_ON_LOAD = 2100,
    NV_STORYBOARD3D_PARAM_UPDATE_GEOMETRY_FILE = 2200,
};

class CNvStoryboard3DParamsDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvStoryboard3DParamsDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings and a context of their own.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    int32_t GetMaxInputCount() override { return 2; }
    int32_t GetProgressParamId() override { return NV_STORYBOARD3D_PARAM_PROGRESS; }
    void DefineParams() override;
};

// Installs (or, with nulls, removes) the storyboard library's factories of "storyboard3d".
void NvSetStoryboard3DEffectFactories(NvStoryboardDescriptorFactory descriptor, NvStoryboardEffectFactory effect);
