#pragma once
// The "storyboard" effect as the effect framework sees it. Its parameters are defined here, where
// every user of the effect (the positioner, the mask generator, the catalogue) can reach them; the
// storyboard library, which the framework cannot include, registers at engine start the factories
// that add its effect context, its filters' sub-effects and its renderer. Without that registration
// (an engine built without the storyboard library, unit tests of the framework) the descriptor has
// a plain context and the effect fails each render undrawn.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_video_effect_registry.h"

// The "storyboard" effect's parameter ids.
enum ENvStoryboardParam : int32_t
{
    NV_STORYBOARD_PARAM_DESCRIPTION_FILE = 100,
    NV_STORYBOARD_PARAM_DESCRIPTION_STRING = 110,
    NV_STORYBOARD_PARAM_RESOURCE_DIR = 120,
    NV_STORYBOARD_PARAM_SCENE_WIDTH = 130, // scene size override; 0 keeps the description's
    NV_STORYBOARD_PARAM_SCENE_HEIGHT = 140,
    NV_STORYBOARD_PARAM_FILL_MODE = 200, // pan and scan, letter box, stretch
    NV_STORYBOARD_PARAM_NO_BACKGROUND = 300,
    NV_STORYBOARD_PARAM_BACKGROUND_MODE = 310, // with a background: 0 the input, 1 the colour
    NV_STORYBOARD_PARAM_BACKGROUND_COLOR = 320,
    NV_STORYBOARD_PARAM_STRETCH_TIME = 400,
    NV_STORYBOARD_PARAM_TRACK_OPACITY = 450,
    NV_STORYBOARD_PARAM_IS_CAPTION = 500,
    NV_STORYBOARD_PARAM_IS_MODULAR_CAPTION = 510,
    NV_STORYBOARD_PARAM_CAPTION_ANIMATION_PERIOD = 520, // ms
    NV_STORYBOARD_PARAM_CAPTION_IN_DURATION = 530,      // ms
    NV_STORYBOARD_PARAM_CAPTION_OUT_DURATION = 540,     // ms
    NV_STORYBOARD_PARAM_CAPTION_POSTER = 600,
    NV_STORYBOARD_PARAM_CAPTION_CAMERA = 610, // the caption's placement also places the camera
    NV_STORYBOARD_PARAM_CAPTION_SCALE_FACTOR_ENABLED = 620,
    NV_STORYBOARD_PARAM_CAPTION_SCALE_FACTOR = 630,
    NV_STORYBOARD_PARAM_CAPTION_ANCHOR_X = 710,
    NV_STORYBOARD_PARAM_CAPTION_ANCHOR_Y = 720,
    NV_STORYBOARD_PARAM_CAPTION_SCALE_X = 730,
    NV_STORYBOARD_PARAM_CAPTION_SCALE_Y = 740,
    NV_STORYBOARD_PARAM_CAPTION_ROTATION = 750,
    NV_STORYBOARD_PARAM_CAPTION_TRANS_X = 800,
    NV_STORYBOARD_PARAM_CAPTION_TRANS_Y = 900,
    NV_STORYBOARD_PARAM_PANORAMIC_CAPTION = 910,
    NV_STORYBOARD_PARAM_CAPTION_POLAR_ANGLE = 920, // degrees
    NV_STORYBOARD_PARAM_CAPTION_AZIMUTH = 930,
    NV_STORYBOARD_PARAM_CAPTION_FIELD_OF_VIEW = 940,
    NV_STORYBOARD_PARAM_CAPTION_CONTENT_WIDTH = 950,
    NV_STORYBOARD_PARAM_CAPTION_CONTENT_HEIGHT = 960,
    NV_STORYBOARD_PARAM_CAPTION_PANORAMIC_SCALE_X = 970,
    NV_STORYBOARD_PARAM_CAPTION_PANORAMIC_SCALE_Y = 980,
    NV_STORYBOARD_PARAM_CAPTION_PANORAMIC_ROTATION = 990,
    NV_STORYBOARD_PARAM_IS_ANIMATED_STICKER = 1000,
    NV_STORYBOARD_PARAM_STICKER_POSTER = 1100,
    NV_STORYBOARD_PARAM_STICKER_ANIMATION_PERIOD = 1110, // ms
    NV_STORYBOARD_PARAM_STICKER_IN_DURATION = 1120,      // ms
    NV_STORYBOARD_PARAM_STICKER_OUT_DURATION = 1130,     // ms
    NV_STORYBOARD_PARAM_STICKER_SCALE = 1200,
    NV_STORYBOARD_PARAM_STICKER_FLIP_HORIZONTAL = 1300,
    NV_STORYBOARD_PARAM_STICKER_FLIP_VERTICAL = 1400,
    NV_STORYBOARD_PARAM_STICKER_ROTATION = 1500,
    NV_STORYBOARD_PARAM_STICKER_TRANS_X = 1600,
    NV_STORYBOARD_PARAM_STICKER_TRANS_Y = 1700,
    NV_STORYBOARD_PARAM_STICKER_OFFSET_X = 1800,
    NV_STORYBOARD_PARAM_STICKER_OFFSET_Y = 1900,
    NV_STORYBOARD_PARAM_PANORAMIC_STICKER = 1910,
    NV_STORYBOARD_PARAM_STICKER_POLAR_ANGLE = 1920, // degrees
    NV_STORYBOARD_PARAM_STICKER_AZIMUTH = 1930,
    NV_STORYBOARD_PARAM_STICKER_FIELD_OF_VIEW = 1940,
    NV_STORYBOARD_PARAM_STICKER_CONTENT_WIDTH = 1950,
    NV_STORYBOARD_PARAM_STICKER_CONTENT_HEIGHT = 1960,
    NV_STORYBOARD_PARAM_STICKER_PANORAMIC_SCALE = 1970,
    NV_STORYBOARD_PARAM_STICKER_PANORAMIC_ROTATION = 1980,
    // The pictures of the sources ":$1" to ":$3".
    NV_STORYBOARD_PARAM_EXTERNAL_IMAGE_1 = 2000,
    NV_STORYBOARD_PARAM_EXTERNAL_IMAGE_2 = 2100,
    NV_STORYBOARD_PARAM_EXTERNAL_IMAGE_3 = 2200,
    NV_STORYBOARD_PARAM_ANIMATION_TIME_REMAP = 3000,
};

class CNvStoryboardParamsDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvStoryboardParamsDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings and a context of their own.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    int32_t GetMaxInputCount() override { return 2; }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    void DefineParams() override;
};

using NvStoryboardDescriptorFactory = NvResult (*)(const CNvByteArray& name, INvEffectDescriptor** descriptor);
using NvStoryboardEffectFactory = NvResult (*)(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                               uint8_t managerFlag, INvVideoEffect** effect);
// Installs (or, with nulls, removes) the storyboard library's factories.
void NvSetStoryboardEffectFactories(NvStoryboardDescriptorFactory descriptor, NvStoryboardEffectFactory effect);
