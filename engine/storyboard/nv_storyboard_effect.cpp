/*
 * Connects the storyboard effects to the rest of the engine. The two create functions pass the
 * storyboard classes to the shared built-in effect templates, and the register functions hand
 * these and other functions over as pointers, so the code that receives them can call them without
 * naming the classes.
 */
#include "engine/storyboard/nv_storyboard_effect.h"

#include "engine/effects/nv_base_video_effect.h"
#include "engine/storyboard/nv_storyboard3d_effect.h"
#include "engine/storyboard/nv_storyboard_renderer.h"
#include "engine/storyboard/nv_storyboard_effect_context.h"
#include "engine/storyboard/nv_storyboard_filter.h"
#include "engine/storyboard/nv_storyboard_presets.h"
#include "engine/storyboard/nv_storyboard_text_style.h"
#include "engine/storyboard/nv_storyboard_wipe_effect.h"
#include "engine/text/nv_font.h"
#include "engine/text/nv_storyboard_caption_complex_render.h"

NvResult CNvStoryboardDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    // A null output pointer is refused before anything is allocated.
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvStoryboardEffectContext(this);
    return NV_NOERROR;
}

void CNvStoryboardDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    AppendStoryboardFilterEffectNames(names);
}

NvResult NvCreateStoryboardEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvStoryboardDesc>(name, descriptor);
}

NvResult NvCreateStoryboardEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvStoryboard, CNvStoryboardDesc>(name, manager, managerFlag, effect);
}

void NvRegisterStoryboardEffects()
{
    // The descriptor and effect factories are handed over in pairs, one pair for the storyboard
    // and one for the wipe, so a changed signature must be changed in both.
    NvSetStoryboardEffectFactories(&NvCreateStoryboardEffectDescriptor, &NvCreateStoryboardEffect);
    NvSetStoryboardWipeEffectFactories(&NvCreateStoryboardWipeEffectDescriptor, &NvCreateStoryboardWipeEffect);
    NvRegisterStoryboardPresets();
    NvRegisterStoryboard3DEffect();
}

namespace {

// Gives the parser the signature the setter takes: an object pointer converts to its base class on
// return, but a pointer to a function returning a derived type would not convert.
CNvRefCountedObjBase* ReadComplexRender(QXmlStreamReader* reader)
{
    return ParseCaptionComplexRender(reader);
}

} // namespace

void NvRegisterStoryboardTextReaders()
{
    NvSetStoryboardFontWeightMapper(&NvFontWeightToQtWeight);
    NvSetStoryboardComplexRenderReader(&ReadComplexRender);
}
