// The "storyboard" effect's parameters and the hook through which the storyboard library supplies
// its descriptor and renderer.

#include "engine/effects/nv_storyboard_desc.h"

#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_pending_video_effect.h"

#include <atomic>

namespace {

// Null means that no factory is registered and the built-in classes below are used. The anonymous
// namespace keeps this pair apart from the variables of the same names in the other storyboard
// effects, so each effect is registered separately.
std::atomic<NvStoryboardDescriptorFactory> g_descriptorFactory{nullptr};
std::atomic<NvStoryboardEffectFactory> g_effectFactory{nullptr};

} // namespace

// The release stores pair with the acquire loads in the two create functions: a thread that sees a
// factory pointer also sees everything written before it was registered.
void NvSetStoryboardEffectFactories(NvStoryboardDescriptorFactory descriptor, NvStoryboardEffectFactory effect)
{
    // The two pointers are not swapped as one unit. A creation that runs between the stores can
    // meet the new descriptor factory and the old effect factory, so registration belongs before
    // the first effect is created.
    g_descriptorFactory.store(descriptor, std::memory_order_release);
    g_effectFactory.store(effect, std::memory_order_release);
}

// Being virtual, this can be overridden by a derived descriptor that needs more state than the
// plain context has.
NvResult CNvStoryboardParamsDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvBaseEffectContext(this);
    return NV_NOERROR;
}

// Numeric parameters take their id, default, minimum and maximum, in that order. The defaults
// describe a neutral state: full opacity, unit scales, no rotation or translation, and caption and
// sticker modes switched off.
void CNvStoryboardParamsDesc::DefineParams()
{
    DefineStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_FILE, 2, CNvString());
    DefineStringParam(NV_STORYBOARD_PARAM_DESCRIPTION_STRING, 1, CNvString());
    DefineStringParam(NV_STORYBOARD_PARAM_RESOURCE_DIR, 2, CNvString());
    DefineFloatParam(NV_STORYBOARD_PARAM_SCENE_WIDTH, 0, 0, 8192);
    DefineFloatParam(NV_STORYBOARD_PARAM_SCENE_HEIGHT, 0, 0, 8192);
    // The last argument is the number of choices, not the highest value: 3 allows 0 to 2, one for
    // each fill mode. Likewise the background mode's 2 allows 0 and 1.
    DefineMenuParam(NV_STORYBOARD_PARAM_FILL_MODE, 0, 3);
    DefineBoolParam(NV_STORYBOARD_PARAM_NO_BACKGROUND, false);
    DefineMenuParam(NV_STORYBOARD_PARAM_BACKGROUND_MODE, 0, 2);
    DefineColorParam(NV_STORYBOARD_PARAM_BACKGROUND_COLOR, 0, 0, 0, 1);
    DefineBoolParam(NV_STORYBOARD_PARAM_STRETCH_TIME, false);
    DefineFloatParam(NV_STORYBOARD_PARAM_TRACK_OPACITY, 1, 0, 1);
    DefineBoolParam(NV_STORYBOARD_PARAM_IS_CAPTION, false);
    DefineBoolParam(NV_STORYBOARD_PARAM_IS_MODULAR_CAPTION, false);
    // The upper limit of the caption and sticker times, 3600000 ms, is one hour.
    DefineIntParam(NV_STORYBOARD_PARAM_CAPTION_ANIMATION_PERIOD, 600, 0, 3600000);
    DefineIntParam(NV_STORYBOARD_PARAM_CAPTION_IN_DURATION, 500, 0, 3600000);
    DefineIntParam(NV_STORYBOARD_PARAM_CAPTION_OUT_DURATION, 500, 0, 3600000);
    DefineBoolParam(NV_STORYBOARD_PARAM_CAPTION_POSTER, false);
    DefineBoolParam(NV_STORYBOARD_PARAM_CAPTION_CAMERA, false);
    DefineBoolParam(NV_STORYBOARD_PARAM_CAPTION_SCALE_FACTOR_ENABLED, false);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_SCALE_FACTOR, 1, 0, 16);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_ANCHOR_X, 0, -100000, 100000);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_ANCHOR_Y, 0, -100000, 100000);
    // The range of the scales goes below zero, so a negative factor can mirror the caption along
    // that axis.
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_SCALE_X, 1, -1000, 1000);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_SCALE_Y, 1, -1000, 1000);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_ROTATION, 0, -3600000, 3600000);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_TRANS_X, 0, -100000, 100000);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_TRANS_Y, 0, -100000, 100000);
    DefineBoolParam(NV_STORYBOARD_PARAM_PANORAMIC_CAPTION, false);
    // 90 degrees is the middle of the polar range, halfway between the poles. The azimuth runs
    // from -180 to 180, whose two ends are the same direction.
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_POLAR_ANGLE, 90, 0, 180);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_AZIMUTH, 180, -180, 180);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_FIELD_OF_VIEW, 30, 0, 180);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_CONTENT_WIDTH, 256, 0, 8192);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_CONTENT_HEIGHT, 256, 0, 8192);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_PANORAMIC_SCALE_X, 1, -1000, 1000);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_PANORAMIC_SCALE_Y, 1, -1000, 1000);
    DefineFloatParam(NV_STORYBOARD_PARAM_CAPTION_PANORAMIC_ROTATION, 0, -3600000, 3600000);
    DefineBoolParam(NV_STORYBOARD_PARAM_IS_ANIMATED_STICKER, false);
    DefineBoolParam(NV_STORYBOARD_PARAM_STICKER_POSTER, false);
    DefineIntParam(NV_STORYBOARD_PARAM_STICKER_ANIMATION_PERIOD, 600, 0, 3600000);
    DefineIntParam(NV_STORYBOARD_PARAM_STICKER_IN_DURATION, 500, 0, 3600000);
    DefineIntParam(NV_STORYBOARD_PARAM_STICKER_OUT_DURATION, 500, 0, 3600000);
    // Stickers have one scale for both axes, so mirroring along a single axis needs the separate
    // flip switches below.
    DefineFloatParam(NV_STORYBOARD_PARAM_STICKER_SCALE, 1, -1000, 1000);
    DefineBoolParam(NV_STORYBOARD_PARAM_STICKER_FLIP_HORIZONTAL, false);
    DefineBoolParam(NV_STORYBOARD_PARAM_STICKER_FLIP_VERTICAL, false);
    DefineFloatParam(NV_STORYBOARD_PARAM_STICKER_ROTATION, 0, -3600000, 3600000);
    DefineFloatParam(NV_STORYBOARD_PARAM_STICKER_TRANS_X, 0, -100000, 100000);
    DefineFloatParam(NV_STORYBOARD_PARAM_STICKER_TRANS_Y, 0, -100000, 100000);
    DefineFloatParam(NV_STORYBOARD_PARAM_STICKER_OFFSET_X, 0, -100000, 100000);
    DefineFloatParam(NV_STORYBOARD_PARAM_STICKER_OFFSET_Y, 0, -100000, 100000);
    DefineBoolParam(NV_STORYBOARD_PARAM_PANORAMIC_STICKER, false);
    DefineFloatParam(NV_STORYBOARD_PARAM_STICKER_POLAR_ANGLE, 90, 0, 180);
    DefineFloatParam(NV_STORYBOARD_PARAM_STICKER_AZIMUTH, 180, -180, 180);
    DefineFloatParam(NV_STORYBOARD_PARAM_STICKER_FIELD_OF_VIEW, 30, 0, 180);
    DefineFloatParam(NV_STORYBOARD_PARAM_STICKER_CONTENT_WIDTH, 256, 0, 8192);
    DefineFloatParam(NV_STORYBOARD_PARAM_STICKER_CONTENT_HEIGHT, 256, 0, 8192);
    DefineFloatParam(NV_STORYBOARD_PARAM_STICKER_PANORAMIC_SCALE, 1, -1000, 1000);
    DefineFloatParam(NV_STORYBOARD_PARAM_STICKER_PANORAMIC_ROTATION, 0, -3600000, 3600000);
    // The external image ids are 100 apart (2000, 2100, 2200), so the id of picture n is 2000 + (n
    // - 1) * 100, not 2000 + n.
    DefineStringParam(NV_STORYBOARD_PARAM_EXTERNAL_IMAGE_1, 2, CNvString());
    DefineStringParam(NV_STORYBOARD_PARAM_EXTERNAL_IMAGE_2, 2, CNvString());
    DefineStringParam(NV_STORYBOARD_PARAM_EXTERNAL_IMAGE_3, 2, CNvString());
    DefineStringParam(NV_STORYBOARD_PARAM_ANIMATION_TIME_REMAP, 4, CNvString());
}

NvResult NvCreateStoryboardDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    // The pointer is loaded once into a local, so the test and the call use the same value even if
    // another thread removes the factory in between.
    if (const NvStoryboardDescriptorFactory factory = g_descriptorFactory.load(std::memory_order_acquire))
        return factory(name, descriptor);
    return NvCreateBuiltinVideoEffectDescriptor<CNvStoryboardParamsDesc>(name, descriptor);
}

// This hook is checked independently of the descriptor's. Installing or removing both together
// keeps the renderer matched to the descriptor.
NvResult NvCreateStoryboard(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                    INvVideoEffect** effect)
{
    if (const NvStoryboardEffectFactory factory = g_effectFactory.load(std::memory_order_acquire))
        return factory(name, manager, managerFlag, effect);
    // The placeholder effect is created with the full parameter descriptor, so the parameters
    // exist even when no renderer is registered.
    return NvCreateBuiltinVideoEffect<CNvPendingVideoEffect, CNvStoryboardParamsDesc>(name, manager, managerFlag,
                                                                                      effect);
}
