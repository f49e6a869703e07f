/*
 * Registers an effect that hands its first input on unchanged. The descriptor half declares two
 * float parameters and one sub-effect name. The effect half reports a pass-through of input 0, and
 * when it is rendered anyway it copies that same input to the output.
 */
#include "engine/effects/nv_outer_glow.h"

#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/media/frames/nv_video_frame.h"

void NvAppendGaussianBlurSubEffect(CNvList<CNvByteArray>* names)
{
    // A null list is accepted and left alone; otherwise the name goes after those already there.
    if (names)
        names->append("gaussian blur");
}

void CNvOuterGlowDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    NvAppendGaussianBlurSubEffect(names);
}

void CNvOuterGlowDesc::DefineParams()
{
    DefineFloatParam(NV_OUTER_GLOW_PARAM_BLUR_RADIUS, 100, 0, 1000);
    DefineFloatParam(NV_OUTER_GLOW_PARAM_INTENSITY, 1, 0, 1);
}

bool CNvOuterGlow::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings*, INvEffectContext*, int32_t,
                                 int32_t* inputIndex)
{
    // The caller may pass null when it needs only the answer. Index 0 must stay the input that
    // RenderEffect copies, or the two routes would give different pictures.
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvOuterGlow::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                    INvEffectSettings*, INvEffectContext*, int32_t)
{
    // Rendered directly (as a sub-effect is), the output gets the identity the pass-through promises
    // instead of whatever the frame held before.
    NvCopyGpuVideoFrame(inputs[0], output, ResourceManager());
    return NV_NOERROR;
}

NvResult NvCreateOuterGlowDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvOuterGlowDesc>(name, descriptor);
}

NvResult NvCreateOuterGlow(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                           uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvOuterGlow, CNvOuterGlowDesc>(name, manager, managerFlag, effect);
}
