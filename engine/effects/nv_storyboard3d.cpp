// The "storyboard3d" effect's parameters and the hook through which the storyboard library supplies
// its descriptor and renderer.

#include "engine/effects/nv_storyboard3d_desc.h"

#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_pending_video_effect.h"

#include <atomic>

namespace {

// This pair shares only its function types with "storyboard"; registering factories for that
// effect leaves these null.
std::atomic<NvStoryboardDescriptorFactory> g_descriptorFactory{nullptr};
std::atomic<NvStoryboardEffectFactory> g_effectFactory{nullptr};

} // namespace

void NvSetStoryboard3DEffectFactories(NvStoryboardDescriptorFactory descriptor, NvStoryboardEffectFactory effect)
{
    // Release order publishes whatever the registering thread set up beforehand to the threads
    // that load the pointers with acquire below.
    g_descriptorFactory.store(descriptor, std::memory_order_release);
    g_effectFactory.store(effect, std::memory_order_release);
}

NvResult CNvStoryboard3DParamsDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvBaseEffectContext(this);
    return NV_NOERROR;
}

void CNvStoryboard3DParamsDesc::DefineParams()
{
    DefineStringParam(NV_STORYBOARD3D_PARAM_DESCRIPTION_FILE, 2, CNvString());
    DefineStringParam(NV_STORYBOARD3D_PARAM_DESCRIPTION_STRING, 1, CNvString());
    DefineStringParam(NV_STORYBOARD3D_PARAM_RESOURCE_DIR, 2, CNvString());
    DefineColorParam(NV_STORYBOARD3D_PARAM_BACKGROUND_COLOR, 0, 0, 0, 1);
    DefineBoolParam(NV_STORYBOARD3D_PARAM_DRAW_BACKGROUND_IMAGE, false);
    // GetProgressParamId names this parameter as the effect's progress, so its id and 0 to 1 range
    // matter beyond this list.
    DefineFloatParam(NV_STORYBOARD3D_PARAM_PROGRESS, 0, 0, 1);
    DefineBoolParam(NV_STORYBOARD3D_PARAM_STRETCH_TIME, false);
    DefineObjectParam(NV_STORYBOARD3D_PARAM_SCENE_ANIMATION, nullptr);
    // The default up vector is the unit Y axis.
    DefinePosition3DParam(NV_STORYBOARD3D_PARAM_UP_VECTOR, 0, 1, 0);
    DefineBoolParam(NV_STORYBOARD3D_PARAM_FACE_CAMERA, false);
    // The default equals the minimum, -1, so an untouched value stays distinct from 0 and above.
    DefineIntParam(1050, -1, -1, 10000);
    // The limits keep the angle away from 0 and 180 degrees, where the tangent of half the angle
    // makes a perspective projection degenerate.
    DefineFloatParam(NV_STORYBOARD3D_PARAM_FACE_CAMERA_FOV_Y, 20.4079, 1, 175);
    // A near distance of at least 1 avoids the zero that a perspective depth mapping cannot take.
    // Near and far share the same range, so whoever sets them must keep far beyond near.
    DefineFloatParam(NV_STORYBOARD3D_PARAM_FACE_CAMERA_NEAR, 1, 1, 1000000);
    DefineFloatParam(NV_STORYBOARD3D_PARAM_FACE_CAMERA_FAR, 10000, 1, 1000000);
    // The sign is part of the id: -1000 and -1100 are separate from 1000 and 1100, the face camera
    // switch and its field of view.
    DefineFloatArrayParam(-1000);
    DefineFloatArrayParam(-1100);
    DefineBoolParam(NV_STORYBOARD3D_PARAM_IGNORE_MATRIX1, false);
    DefineStringParam(1300, 2, CNvString());
    DefineObjectParam(1350, nullptr);
    DefineBoolParam(1400, false);
    DefineObjectParam(NV_STORYBOARD3D_PARAM_MORPHING, nullptr);
    DefineObjectParam(NV_STORYBOARD3D_PARAM_SCENE_TEXTURE_CONTROL, nullptr);
    DefineObjectParam(1700, nullptr);
    DefineObjectParam(1800, nullptr);
    DefineObjectParam(1900, nullptr);
    DefineBoolParam(NV_STORYBOARD3D_PARAM_ABSOLUTE_RESOURCE_PATHS, false);
    // The only switch here that starts on; a caller that wants caches kept across loads must clear
    // it.
    DefineBoolParam(NV_STORYBOARD3D_PARAM_CLEAR_CACHES_ON_LOAD, true);
    DefineBoolParam(NV_STORYBOARD3D_PARAM_UPDATE_GEOMETRY_FILE, false);
}

NvResult NvCreateStoryboard3DDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    // Test and call share one loaded pointer, so a concurrent removal cannot turn the call into
    // one through null.
    if (const NvStoryboardDescriptorFactory factory = g_descriptorFactory.load(std::memory_order_acquire))
        return factory(name, descriptor);
    return NvCreateBuiltinVideoEffectDescriptor<CNvStoryboard3DParamsDesc>(name, descriptor);
}

NvResult NvCreateStoryboard3D(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                    INvVideoEffect** effect)
{
    if (const NvStoryboardEffectFactory factory = g_effectFactory.load(std::memory_order_acquire))
        return factory(name, manager, managerFlag, effect);
    // Used while the effect factory is null, even if a descriptor factory has been registered.
    return NvCreateBuiltinVideoEffect<CNvPendingVideoEffect, CNvStoryboard3DParamsDesc>(name, manager, managerFlag,
                                                                                        effect);
}
