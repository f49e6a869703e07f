// The "storyboard" effect's parameters and the hook through which the storyboard library supplies
// its descriptor and renderer.

#include "engine/effects/nv_storyboard_desc.h"

#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_pending_video_effect.h"

#include <atomic>

namespace {

std::atomic<NvStoryboardDescriptorFactory> g_descriptorFactory{nullptr};
std::atomic<NvStoryboardEffectFactory> g_effectFactory{nullptr};

} // namespace

void NvSetStoryboardEffectFactories(NvStoryboardDescriptorFactory descriptor, NvStoryboardEffectFactory effect)
{
    g_descriptorFactory.store(descriptor, std::memory_order_release);
    g_effectFactory.store(effect, std::memory_order_release);
}

NvResult CNvStoryboardParamsDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvBaseEffectContext(this);
    return NV_NOERROR;
}

void CNvStoryboardParamsDesc::DefineParams()
{
    DefineStringParam(100, 2, CNvString()); // description file
    DefineStringParam(110, 1, CNvString()); // description text
    DefineStringParam(120, 2, CNvString()); // resource folder
    DefineFloatParam(130, 0, 0, 8192);      // scene size override
    DefineFloatParam(140, 0, 0, 8192);
    DefineMenuParam(200, 0, 3); // fill mode: pan and scan, letter box, stretch
    DefineBoolParam(300, false); // no background
    DefineMenuParam(310, 0, 2);
    DefineColorParam(320, 0, 0, 0, 1);
    DefineBoolParam(400, false); // stretch time
    DefineFloatParam(450, 1, 0, 1); // track opacity
    DefineBoolParam(500, false);    // caption
    DefineBoolParam(510, false);    // modular caption
    DefineIntParam(520, 600, 0, 3600000); // caption animation period, ms
    DefineIntParam(530, 500, 0, 3600000); // caption in, ms
    DefineIntParam(540, 500, 0, 3600000); // caption out, ms
    DefineBoolParam(600, false);
    DefineBoolParam(610, false);
    DefineBoolParam(620, false);   // caption scale factor on
    DefineFloatParam(630, 1, 0, 16); // caption scale factor
    DefineFloatParam(710, 0, -100000, 100000); // caption anchor
    DefineFloatParam(720, 0, -100000, 100000);
    DefineFloatParam(730, 1, -1000, 1000); // caption scale
    DefineFloatParam(740, 1, -1000, 1000);
    DefineFloatParam(750, 0, -3600000, 3600000); // caption rotation
    DefineFloatParam(800, 0, -100000, 100000);   // caption translation
    DefineFloatParam(900, 0, -100000, 100000);
    DefineBoolParam(910, false); // panoramic caption
    DefineFloatParam(920, 90, 0, 180);
    DefineFloatParam(930, 180, -180, 180);
    DefineFloatParam(940, 30, 0, 180);
    DefineFloatParam(950, 256, 0, 8192);
    DefineFloatParam(960, 256, 0, 8192);
    DefineFloatParam(970, 1, -1000, 1000);
    DefineFloatParam(980, 1, -1000, 1000);
    DefineFloatParam(990, 0, -3600000, 3600000);
    DefineBoolParam(1000, false); // animated sticker
    DefineBoolParam(1100, false);
    DefineIntParam(1110, 600, 0, 3600000); // sticker animation period, ms
    DefineIntParam(1120, 500, 0, 3600000);
    DefineIntParam(1130, 500, 0, 3600000);
    DefineFloatParam(1200, 1, -1000, 1000); // sticker scale
    DefineBoolParam(1300, false);           // horizontal flip
    DefineBoolParam(1400, false);           // vertical flip
    DefineFloatParam(1500, 0, -3600000, 3600000);
    DefineFloatParam(1600, 0, -100000, 100000);
    DefineFloatParam(1700, 0, -100000, 100000);
    DefineFloatParam(1800, 0, -100000, 100000);
    DefineFloatParam(1900, 0, -100000, 100000);
    DefineBoolParam(1910, false); // panoramic sticker
    DefineFloatParam(1920, 90, 0, 180);
    DefineFloatParam(1930, 180, -180, 180);
    DefineFloatParam(1940, 30, 0, 180);
    DefineFloatParam(1950, 256, 0, 8192);
    DefineFloatParam(1960, 256, 0, 8192);
    DefineFloatParam(1970, 1, -1000, 1000);
    DefineFloatParam(1980, 0, -3600000, 3600000);
    DefineStringParam(2000, 2, CNvString()); // external images
    DefineStringParam(2100, 2, CNvString());
    DefineStringParam(2200, 2, CNvString());
    DefineStringParam(3000, 4, CNvString()); // animation time remap
}

NvResult NvCreateStoryboardDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    if (const NvStoryboardDescriptorFactory factory = g_descriptorFactory.load(std::memory_order_acquire))
        return factory(name, descriptor);
    return NvCreateBuiltinVideoEffectDescriptor<CNvStoryboardParamsDesc>(name, descriptor);
}

NvResult NvCreateStoryboard(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                    INvVideoEffect** effect)
{
    if (const NvStoryboardEffectFactory factory = g_effectFactory.load(std::memory_order_acquire))
        return factory(name, manager, managerFlag, effect);
    return NvCreateBuiltinVideoEffect<CNvPendingVideoEffect, CNvStoryboardParamsDesc>(name, manager, managerFlag,
                                                                                      effect);
}
