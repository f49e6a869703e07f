/*
 * Runs a chain of up to five stages over a frame, each drawn by another effect: skin smoothing, a
 * default colour look, whitening, reddening and sharpening. RenderEffect first works out which
 * stages are wanted, then feeds the image of one stage into the next through intermediate frames
 * and lets the last one draw straight into the output. LookUpSubEffects fills the shared
 * m_subEffects array, which has to be complete before any stage runs. A stage that fails is
 * skipped and the chain goes on with the image it had.
 */
#include "engine/effects/nv_beauty.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_sharpen.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"

#include <cmath>

// The generated LUT assets are compiled into this library; registering them here links them in with
// the effect that reads them.
int qInitResources_vantrel_beauty_luts();

namespace {

// Runs during static initialisation, before any effect can ask for a LUT. The value itself is not
// read.
[[maybe_unused]] const int kLutResourcesRegistered = qInitResources_vantrel_beauty_luts();

// The order must match the kNeat, kCC, kLut, kSharpen enum, because LookUpSubEffects uses one
// index for both.
const char* const kSubEffectNames[] = {"basic neat", "basic cc", "lut", "sharpen"};

// Parameters of the sub-effects that beauty sets.
constexpr int32_t kNeatStrength = 100;
// kNeatStrength and kNeatFastMode repeat the ids NV_BASIC_NEAT_PARAM_INTENSITY (100) and
// NV_BASIC_NEAT_PARAM_LOW_QUALITY (200), so a change there has to be made here too.
constexpr int32_t kNeatFastMode = 200;
constexpr int32_t kCCMasterOffset = 900;
constexpr int32_t kLutFile = 100;
constexpr int32_t kLutStrength = 200;

} // namespace

const char* const CNvBeauty::kPreprocessLut = ":/videoeffect/assets/beauty_preprocess.kvlut";
const char* const CNvBeauty::kWhitenLut = ":/videoeffect/assets/beauty_whiten.kvlut";
const char* const CNvBeauty::kReddenLut = ":/videoeffect/assets/beauty_redden.kvlut";

// Must name the same four effects as kSubEffectNames. The order differs, which does not matter to
// LookUpSubEffects because it searches by name.
void CNvBeautyDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    for (const char* name : {"basic cc", "basic neat", "lut", "sharpen"})
        names->append(name);
}

// With these defaults a frame gets two stages: smoothing at 0.5 and the default look at full
// intensity. Whitening and reddening start at 0 and sharpening is off, so those stages are left
// out.
void CNvBeautyDesc::DefineParams()
{
    DefineFloatParam(NV_BEAUTY_PARAM_STRENGTH, 0.5, 0, 1);
    DefineFloatParam(NV_BEAUTY_PARAM_WHITENING, 0, 0, 1);
    DefineFloatParam(NV_BEAUTY_PARAM_REDDENING, 0, 0, 1);
    DefineBoolParam(NV_BEAUTY_PARAM_DEFAULT_ENABLED, true);
    DefineFloatParam(NV_BEAUTY_PARAM_DEFAULT_INTENSITY, 1, 0, 1);
    DefineBoolParam(NV_BEAUTY_PARAM_SHARPEN_ENABLED, false);
    DefineStringParam(NV_BEAUTY_PARAM_DEFAULT_LUT_FILE, 2, CNvString());
    DefineStringParam(NV_BEAUTY_PARAM_WHITENING_LUT_FILE, 2, CNvString());
    DefineStringParam(NV_BEAUTY_PARAM_REDDENING_LUT_FILE, 2, CNvString());
    DefineBoolParam(NV_BEAUTY_PARAM_WHITENING_LUT_ENABLED, false);
    DefineBoolParam(NV_BEAUTY_PARAM_FAST_MODE, false);
}

// Asks only for the slots that are still empty, so it is cheap to repeat for each frame and picks
// up an effect that was missing earlier. It goes through all the slots even after a miss, and
// returns true when none is empty.
bool CNvBeauty::LookUpSubEffects()
{
    bool all = true;
    for (int i = 0; i < kSubEffectCount; ++i) {
        if (!m_subEffects[i])
            m_subEffects[i] = NvNamedSubEffect(this, kSubEffectNames[i]);
        all = all && m_subEffects[i];
    }
    return all;
}

NvResult CNvBeauty::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    // The result is ignored on purpose: a missing sub-effect does not fail the set-up, because
    // RenderEffect looks again and reports it there.
    LookUpSubEffects();
    return NV_NOERROR;
}

void CNvBeauty::DoCleanupRenderer()
{
    for (auto& e : m_subEffects)
        e.Reset();
}

// Draws one of the three looks through the single "lut" sub-effect. The kind (0 default, 1
// whitening, 2 reddening) indexes all three tables below, so their orders have to agree.
NvResult CNvBeauty::RenderLut(int kind, INvVideoFrame* current, INvVideoFrame* target,
                              INvEffectSettings* settings)
{
    static const int32_t kStrengths[3] = {NV_BEAUTY_PARAM_DEFAULT_INTENSITY, NV_BEAUTY_PARAM_WHITENING,
                                          NV_BEAUTY_PARAM_REDDENING};
    static const int32_t kFiles[3] = {NV_BEAUTY_PARAM_DEFAULT_LUT_FILE, NV_BEAUTY_PARAM_WHITENING_LUT_FILE,
                                      NV_BEAUTY_PARAM_REDDENING_LUT_FILE};
    static const char* const kAssets[3] = {kPreprocessLut, kWhitenLut, kReddenLut};
    CNvComPtr<INvEffectSettings> sub = NvSubEffectSettings(m_subEffects[kLut].Get(), settings);
    if (!sub)
        return NV_E_NULL_POINTER;
    const CNvString file = settings->GetStringParam(kFiles[kind]);
    // A file named in the settings wins; an empty name falls back to the built-in asset of that
    // look.
    sub->SetStringParam(kLutFile, file.isEmpty() ? QString::fromLatin1(kAssets[kind]) : file);
    // The fallback strengths repeat the defaults of DefineParams: 1 for the default look, 0 for
    // the other two.
    sub->SetFloatParam(kLutStrength,
                       NvReadFloatParam(settings, kStrengths[kind], kind == 0 ? 1.0 : 0.0, 0, 1));
    return NvRenderSubEffect(m_subEffects[kLut].Get(), current, target, sub.Get());
}

NvResult CNvBeauty::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                 INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    if (!LookUpSubEffects()) {
        // Without its whole chain the clip shows unchanged, and the caller learns that it failed.
        NvError() << "A sub-effect of the beauty chain is missing! video effect=" << EffectName();
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_E_FAIL;
    }
    const double whitening = NvReadFloatParam(settings, NV_BEAUTY_PARAM_WHITENING, 0, 0, 1);
    const double reddening = NvReadFloatParam(settings, NV_BEAUTY_PARAM_REDDENING, 0, 0, 1);
    // Stage 0 is always present, so at least one stage exists to draw the output. Stage 1 follows
    // its switch alone, so it runs even at intensity 0, whereas whitening and reddening drop out
    // at 0.00001 or less.
    const bool present[5] = {true, settings->GetBoolParam(NV_BEAUTY_PARAM_DEFAULT_ENABLED),
                             whitening > 0.00001, reddening > 0.00001,
                             settings->GetBoolParam(NV_BEAUTY_PARAM_SHARPEN_ENABLED)};
    // The last wanted stage must be known beforehand, since it alone draws into the output. With
    // the default look on, whitening 0.4, no reddening and no sharpening, last is 2: stages 0 and
    // 1 use intermediates and stage 2 draws the output.
    int last = 0;
    for (int stage = 0; stage < 5; ++stage)
        if (present[stage])
            last = stage;

    CNvComPtr<INvVideoFrame> current(input);
    // Invariant: current is the newest image that was drawn successfully, or the input while there
    // is none.
    for (int stage = 0; stage < 5; ++stage) {
        if (!present[stage])
            continue;
        CNvComPtr<INvVideoFrame> target;
        if (stage == last) {
            target = CNvComPtr<INvVideoFrame>(output);
        } else {
            const NvResult allocated =
                NvAllocateIntermediate(manager, output, target.ReleaseAndGetAddressOf());
            if (NV_FAILED(allocated)) {
                // The stages drawn so far are kept: the output shows the image they made.
                NvError() << "Failed to allocate an intermediate frame! video effect=" << EffectName();
                NvCopyGpuVideoFrame(current.Get(), output, manager);
                return allocated;
            }
        }
        NvResult r = NV_NOERROR;
        if (stage == 0) {
            CNvComPtr<INvEffectSettings> sub = NvSubEffectSettings(m_subEffects[kNeat].Get(), settings);
            if (sub) {
                sub->SetFloatParam(kNeatStrength,
                                   NvReadFloatParam(settings, NV_BEAUTY_PARAM_STRENGTH, 0.5, 0, 1));
                sub->SetBoolParam(kNeatFastMode, settings->GetBoolParam(NV_BEAUTY_PARAM_FAST_MODE));
                r = NvRenderSubEffect(m_subEffects[kNeat].Get(), input, target.Get(), sub.Get());
            } else {
                r = NV_E_NULL_POINTER;
            }
        } else if (stage == 1) {
            r = RenderLut(0, current.Get(), target.Get(), settings);
        } else if (stage == 2 && settings->GetBoolParam(NV_BEAUTY_PARAM_WHITENING_LUT_ENABLED)) {
            // The whitening look replaces the colour correction below; the two never run in the
            // same frame.
            r = RenderLut(1, current.Get(), target.Get(), settings);
        } else if (stage == 2) {
            CNvComPtr<INvEffectSettings> sub = NvSubEffectSettings(m_subEffects[kCC].Get(), settings);
            if (sub) {
                // Scales whitening down to a small offset: 1 gives 0.15 and 0.4 gives 0.06.
                sub->SetFloatParam(kCCMasterOffset, whitening * 0.15);
                r = NvRenderSubEffect(m_subEffects[kCC].Get(), current.Get(), target.Get(), sub.Get());
            } else {
                r = NV_E_NULL_POINTER;
            }
        } else if (stage == 3) {
            r = RenderLut(2, current.Get(), target.Get(), settings);
        } else {
            CNvComPtr<INvEffectSettings> sub = NvSubEffectSettings(m_subEffects[kSharpen].Get(), settings);
            if (sub) {
                // Radius and amount are fixed here; the settings of this effect only switch
                // sharpening on or off.
                sub->SetFloatParam(NV_SHARPEN_PARAM_RADIUS, 2.0);
                sub->SetFloatParam(NV_SHARPEN_PARAM_AMOUNT, 3.0);
                r = NvRenderSubEffect(m_subEffects[kSharpen].Get(), current.Get(), target.Get(), sub.Get());
            } else {
                r = NV_E_NULL_POINTER;
            }
        }
        if (NV_FAILED(r)) {
            // A failed stage leaves the current image as it was (its target holds nothing useful); when
            // it was to draw the output, the output shows the current image instead.
            NvError() << "Beauty stage " << stage << " failed! video effect=" << EffectName();
            if (stage == last)
                NvCopyGpuVideoFrame(current.Get(), output, manager);
            continue;
        }
        // Moving on lets go of the previous image, so the loop holds no more than the frame being
        // read and the one being drawn.
        current = target;
    }
    // Failed stages are logged but do not change the result. Only a missing sub-effect or a failed
    // allocation makes the render return an error.
    return NV_NOERROR;
}

// The descriptor and the effect are made by separate factories; NvCreateBeauty names the same
// descriptor class, so both describe the same parameters.
NvResult NvCreateBeautyDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvBeautyDesc>(name, descriptor);
}

NvResult NvCreateBeauty(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                        INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvBeauty, CNvBeautyDesc>(name, manager, managerFlag, effect);
}
