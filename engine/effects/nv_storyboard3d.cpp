// The "storyboard3d" effect's parameters and the hook through which the storyboard library supplies
// its descriptor and renderer.

#include "engine/effects/nv_storyboard3d_desc.h"

#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_pending_video_effect.h"

#include <atomic>

namespace {

std::atomic<NvStoryboardDescriptorFactory> g_descriptorFactory{nullptr};
std::atomic<NvStoryboardEffectFactory> g_effectFactory{nullptr};

} // namespace

void NvSetStoryboard3DEffectFactories(NvStoryboardDescriptorFactory descriptor, NvStoryboardEffectFactory effect)
{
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
    DefineStringParam(100, 2, CNvString()); // description file
    DefineStringParam(125, 1, CNvString()); // description text
    DefineStringParam(150, 2, CNvString()); // resource folder
    DefineColorParam(200, 0, 0, 0, 1);      // background colour
    DefineBoolParam(250, false);            // draw background image
    DefineFloatParam(300, 0, 0, 1);         // progress
    DefineBoolParam(400, false);            // stretch time
    DefineObjectParam(500, nullptr);        // scene animation
    DefinePosition3DParam(600, 0, 1, 0);
    DefineBoolParam(1000, false);
    DefineIntParam(1050, -1, -1, 10000);
    DefineFloatParam(1100, 20.4079, 1, 175); // face-camera field of view
    DefineFloatParam(1110, 1, 1, 1000000);
    DefineFloatParam(1120, 10000, 1, 1000000);
    DefineFloatArrayParam(-1000);
    DefineFloatArrayParam(-1100);
    DefineBoolParam(1200, false);
    DefineStringParam(1300, 2, CNvString());
    DefineObjectParam(1350, nullptr);
    DefineBoolParam(1400, false);
    DefineObjectParam(1500, nullptr); // morphing
    DefineObjectParam(1600, nullptr); // scene texture control
    DefineObjectParam(1700, nullptr);
    DefineObjectParam(1800, nullptr);
    DefineObjectParam(1900, nullptr);
    DefineBoolParam(2000, false); // absolute resource paths
    DefineBoolParam(2100, true);  // clear the cache on load
    DefineBoolParam(2200, false); // update the geometry companion file
}

NvResult NvCreateStoryboard3DDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    if (const NvStoryboardDescriptorFactory factory = g_descriptorFactory.load(std::memory_order_acquire))
        return factory(name, descriptor);
    return NvCreateBuiltinVideoEffectDescriptor<CNvStoryboard3DParamsDesc>(name, descriptor);
}

NvResult NvCreateStoryboard3D(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                    INvVideoEffect** effect)
{
    if (const NvStoryboardEffectFactory factory = g_effectFactory.load(std::memory_order_acquire))
        return factory(name, manager, managerFlag, effect);
    return NvCreateBuiltinVideoEffect<CNvPendingVideoEffect, CNvStoryboard3DParamsDesc>(name, manager, managerFlag,
                                                                                        effect);
}
