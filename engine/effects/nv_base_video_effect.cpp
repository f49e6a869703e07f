/*
 * Carries a video effect from creation to drawing, leaving the picture itself to derived classes.
 * NvMakeVideoEffect constructs an effect and calls Init, which caches the effect info and the
 * accepted formats that later checks read. The output queries and Render validate their arguments
 * first and then call an overridable hook; Render also sets the renderer up on first use and keeps
 * the SDR and opacity marks of the output in step with its inputs. The GPU classes add the pieces
 * of a quad pass: StartPass gathers the context and textures, EnsureQuadProgram supplies the
 * program and DrawQuadPass uploads uniforms and encodes the draw.
 */
#include "engine/effects/nv_base_video_effect.h"

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_result.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cmath>

namespace {

// A zero denominator yields 0 instead of a division by zero, so callers that divide by the result
// have to rule that case out themselves.
double RationalValue(const SNvRational& r)
{
    return r.den ? double(r.num) / double(r.den) : 0.0;
}

bool PositiveRational(const SNvRational& r)
{
    return r.num > 0 && r.den > 0;
}

// Both sides are widened to 64 bits so that a negative limit stays negative: against a maximum of
// -1 even a count of 0 is outside the range, where an unsigned comparison would accept it.
bool CountOutsideRange(uint32_t count, const SNvEffectInfo& info)
{
    return int64_t(count) < int64_t(info.minInputCount) || int64_t(count) > int64_t(info.maxInputCount);
}

bool Contains(const std::vector<int32_t>& list, int32_t value)
{
    for (int32_t v : list)
        if (v == value)
            return true;
    return false;
}

} // namespace

// Maps a picture rectangle from the input's pixel grid to the output's. reserved1 and reserved2
// are read as the centre, with y growing upwards. Width scales with pixel aspect ratio and proxy
// scale, height with proxy scale alone. 1920x1080 centred on (0, 0), with square pixels and a
// proxy scale going from 1 to 1/2, has edges ±960 and ±540, which become ±480 and ±270: 960x540,
// still centred. The input proxy scale and the output pixel aspect ratio are divisors and must not
// be zero.
void NvConvertImagePosition(const SNvImagePosition& input, const SNvRational& inputPixelAspectRatio,
                            const SNvRational& inputProxyScale, const SNvRational& outputPixelAspectRatio,
                            const SNvRational& outputProxyScale, SNvImagePosition* output)
{
    if (!output)
        return;
    const float inPar = float(RationalValue(inputPixelAspectRatio));
    const float inProxy = float(RationalValue(inputProxyScale));
    const float outPar = float(RationalValue(outputPixelAspectRatio));
    const float outProxy = float(RationalValue(outputProxyScale));
    const double gx = double(inPar / inProxy / outPar * outProxy);
    const double gy = double(outProxy / inProxy);
    // Centre to left and top edge. The halves are integer divisions, and the last two assignments
    // use the same halves the other way round, so odd sizes survive a 1:1 conversion: width 5 at
    // centre 0 spans -2 to 3 and comes back as centre 0.
    const int32_t left = input.reserved1 - input.width / 2;
    const int32_t top = input.reserved2 + input.height / 2;
    // Edges round outwards so that a partly covered pixel is kept: -0.5 becomes -1. The 0.001
    // absorbs error from the float ratios; without it a right edge computed as 480.0001 would grow
    // to 481.
    int32_t x0 = int32_t(std::floor(left * gx + 0.001));
    int32_t x1 = int32_t(std::ceil((left + input.width) * gx - 0.001));
    int32_t y0 = int32_t(std::floor((top - input.height) * gy + 0.001));
    int32_t y1 = int32_t(std::ceil(top * gy - 0.001));
    // A very small or empty input still gets one pixel in each direction, so the result never has
    // a zero or negative size.
    if (x1 <= x0)
        x1 = x0 + 1;
    if (y1 <= y0)
        y1 = y0 + 1;
    output->width = x1 - x0;
    output->height = y1 - y0;
    output->reserved1 = x0 + output->width / 2;
    output->reserved2 = y1 - output->height / 2;
}

bool IsHalfFloatGpuFrame(INvVideoFrame* frame)
{
    return frame && frame->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F;
}

bool IsSdrHalfFloatGpuFrame(INvVideoFrame* frame)
{
    return IsHalfFloatGpuFrame(frame) && frame->GetProperty(NV_FRAME_PROPERTY_SDR_HALF_FLOAT).ToBool();
}

// Writes the mark when it is true or when it has to replace an earlier true. A frame that never
// carried the mark is left without the property, which reads the same to IsSdrHalfFloatGpuFrame.
void NvMarkSdrHalfFloat(INvVideoFrame* frame, bool sdr)
{
    if (!IsHalfFloatGpuFrame(frame))
        return;
    if (sdr || frame->GetProperty(NV_FRAME_PROPERTY_SDR_HALF_FLOAT).ToBool())
        frame->SetProperty(NV_FRAME_PROPERTY_SDR_HALF_FLOAT, CNvVariant(sdr));
}

// True needs at least one half-float input, and all half-float inputs marked as SDR. Null frames
// and other formats have no say: one marked half float beside an 8-bit frame gives true, 8-bit
// frames alone give false, and a single unmarked half float gives false at once.
bool NvInputsHoldSdrColour(INvVideoFrame** inputs, uint32_t count)
{
    bool sdrHalfFloat = false;
    for (uint32_t i = 0; inputs && i < count; ++i) {
        if (!IsHalfFloatGpuFrame(inputs[i]))
            continue;
        if (!IsSdrHalfFloatGpuFrame(inputs[i]))
            return false;
        sdrHalfFloat = true;
    }
    return sdrHalfFloat;
}

CNvBaseVideoEffect::~CNvBaseVideoEffect() = default;

NvResult CNvBaseVideoEffect::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvVideoEffect)
        return GetInterface(static_cast<INvVideoEffect*>(this), out);
    return CNvLightUnknown::NonDelegatingQueryInterface(iid, out);
}

// Has to run after construction and not from the constructor, because it calls the virtual
// GetSupportedPixelFormats, which would not reach the derived class there. The answers are kept
// per input position and later checks use the copy, so a format list that changes afterwards goes
// unnoticed until the next Init.
void CNvBaseVideoEffect::Init(INvEffectDescriptor* descriptor, INvVideoEffectResourceManager* manager,
                              uint8_t managerFlag)
{
    m_descriptor = CNvComPtr<INvEffectDescriptor>(descriptor);
    m_managerFlag = managerFlag;
    m_info = SNvEffectInfo();
    if (descriptor)
        descriptor->GetEffectInfo(&m_info);
    m_manager = CNvComPtr<INvVideoEffectResourceManager>(manager);
    // A maximum of zero or less leaves the table empty; the checks treat a position beyond the
    // table as accepting no format.
    const uint32_t positions = m_info.maxInputCount > 0 ? uint32_t(m_info.maxInputCount) : 0;
    m_acceptedFormats.resize(positions);
    for (uint32_t i = 0; i < positions; ++i) {
        m_acceptedFormats[i].clear();
        GetSupportedPixelFormats(i, &m_acceptedFormats[i]);
    }
}

NvResult CNvBaseVideoEffect::GetEffectDescriptor(INvEffectDescriptor** descriptor)
{
    return NvCopyEffectDescriptor(m_descriptor, descriptor);
}

NvResult CNvBaseVideoEffect::GetEffectInfo(SNvEffectInfo* info)
{
    if (!info)
        return NV_E_NULL_POINTER;
    *info = m_info;
    return NV_NOERROR;
}

NvResult CNvBaseVideoEffect::GetResourceManager(INvVideoEffectResourceManager** manager)
{
    if (!manager)
        return NV_E_NULL_POINTER;
    // The copy adds a reference and Detach passes it to the caller, who has to release it. An
    // effect without a manager reports success with a null pointer.
    CNvComPtr<INvVideoEffectResourceManager> copy = m_manager;
    *manager = copy.Detach();
    return NV_NOERROR;
}

NvResult CNvBaseVideoEffect::CreateEffectSettings(INvEffectSettings** settings)
{
    if (!settings)
        return NV_E_NULL_POINTER;
    *settings = nullptr;
    if (!m_descriptor)
        return NV_E_FAIL;
    return m_descriptor->CreateEffectSettings(settings);
}

// Contexts exist only for effects whose info asks for one; for the others the caller gets
// NV_E_NOT_IMPLEMENTED and a null context.
NvResult CNvBaseVideoEffect::CreateEffectContext(uint8_t flag, INvEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = nullptr;
    if (!(m_info.flags & NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED) || !m_descriptor)
        return NV_E_NOT_IMPLEMENTED;
    return m_descriptor->CreateEffectContext(flag, context);
}

// True only when settings are null and the effect's info demands them. A null text keeps the check
// silent, which GetOutputImagePosition uses.
bool CNvBaseVideoEffect::RequiredSettingsMissing(INvEffectSettings* settings, const char* text)
{
    if (settings || !(m_info.flags & NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED))
        return false;
    if (text)
        NvError() << text << m_info.name;
    return true;
}

// The check shared by the queries that run before an output frame exists, so it covers count and
// null pointers but not formats or geometry. A count of 0 within the limits passes even with a
// null array.
NvResult CNvBaseVideoEffect::ValidateInputs(INvVideoFrame** inputs, uint32_t count)
{
    if (CountOutsideRange(count, m_info)) {
        NvError() << "Invalid input frame number!";
        return NV_E_INVALID_ARGUMENT;
    }
    if (count == 0)
        return NV_NOERROR;
    if (!inputs)
        return NV_E_NULL_POINTER;
    if (m_info.flags & NV_VIDEO_EFFECT_FLAG_NULL_INPUTS_ALLOWED)
        return NV_NOERROR;
    for (uint32_t i = 0; i < count; ++i) {
        if (!inputs[i]) {
            NvError() << "The " << i << "th input frame is null! video effect=" << m_info.name;
            return NV_E_INVALID_ARGUMENT;
        }
    }
    return NV_NOERROR;
}

// Full check for a normal render: the output first, then the inputs one by one against the output,
// then settings and context. It stops at the first mismatch, so the log names one problem even
// when there are several.
NvResult CNvBaseVideoEffect::ValidateRenderArguments(INvVideoFrame** inputs, uint32_t count,
                                                     INvVideoFrame* output, INvEffectSettings* settings,
                                                     INvEffectContext* context)
{
    if (!output)
        return NV_E_NULL_POINTER;
    const int32_t outLocation = output->GetMemoryLocation();
    const int32_t outRotation = output->GetDisplayRotation();
    // The getters' results are not looked at, so these defaults stand in for whatever a getter
    // does not fill.
    SNvImagePosition outPosition = {0, 0, 0, 0};
    SNvRational outPar = {1, 1}, outProxy = {1, 1};
    output->GetImagePosition(&outPosition);
    output->GetPixelAspectRatio(&outPar);
    output->GetProxyScale(&outProxy);

    const bool gpu = (m_info.flags & NV_VIDEO_EFFECT_FLAG_GPU_FRAMES) != 0;
    // A GPU effect needs frames in GPU memory; a host effect takes any location except the GPU.
    auto locationMatches = [gpu](int32_t location) {
        return gpu ? location == NV_MEMORY_LOCATION_GPU : location != NV_MEMORY_LOCATION_GPU;
    };
    const bool checkLocation = !SkipMemoryLocationCheck();
    if (checkLocation && !locationMatches(outLocation)) {
        NvError() << "The onput frame's memory location is not matching! video effect=" << m_info.name;
        return NV_E_INVALID_ARGUMENT;
    }
    if (CountOutsideRange(count, m_info)) {
        NvError() << "Invalid input frame number!";
        return NV_E_INVALID_ARGUMENT;
    }
    if (count > 0 && !inputs)
        return NV_E_NULL_POINTER;

    const bool checkRotation = !SkipDisplayRotationCheck();
    for (uint32_t i = 0; i < count; ++i) {
        INvVideoFrame* in = inputs[i];
        // The texts start with "th" because the input index is logged directly before them.
        auto fail = [&](const char* text) {
            NvError() << "The " << i << text << m_info.name;
            return NV_E_INVALID_ARGUMENT;
        };
        if (!in) {
            // A permitted null input skips the remaining checks for its position, so the rendering
            // code has to expect null entries in the array.
            if (m_info.flags & NV_VIDEO_EFFECT_FLAG_NULL_INPUTS_ALLOWED)
                continue;
            return fail("th input frame is null! video effect=");
        }
        // Formats are looked up by position: one that input 0 accepts can still be refused for
        // input 1.
        if (i >= m_acceptedFormats.size() || !Contains(m_acceptedFormats[i], in->GetPixelFormat()))
            return fail("th input frame's pixel format is not supported! video effect=");
        if (checkLocation && !locationMatches(in->GetMemoryLocation()))
            return fail("th input frame's memory location is not matching! video effect=");
        // This and the next two comparisons apply only to effects that ask for them by flag;
        // effects that rescale or place their inputs have to leave the flags unset.
        if (m_info.flags & NV_VIDEO_EFFECT_FLAG_SAME_IMAGE_POSITION) {
            SNvImagePosition p = {0, 0, 0, 0};
            in->GetImagePosition(&p);
            if (p != outPosition)
                return fail(
                    "th input frame's image position is not equal to that of output frame! video effect=");
        }
        if (m_info.flags & NV_VIDEO_EFFECT_FLAG_SAME_PIXEL_ASPECT) {
            SNvRational r = {0, 0};
            in->GetPixelAspectRatio(&r);
            if (!NvIsRationalEqual(r, outPar))
                return fail("th input frame's pixel apsect ratio is not equal to that of output frame! video "
                            "effect=");
        }
        if (m_info.flags & NV_VIDEO_EFFECT_FLAG_SAME_PROXY_SCALE) {
            SNvRational r = {0, 0};
            in->GetProxyScale(&r);
            if (!NvIsRationalEqual(r, outProxy))
                return fail(
                    "th input frame's proxy scale is not equal to that of output frame! video effect=");
        }
        if (checkRotation && in->GetDisplayRotation() != outRotation)
            return fail("th input frame's display rotation property is not equal to that of output frame! "
                        "video effect=");
    }
    if (RequiredSettingsMissing(settings, "Effect settings object is missing! video effect="))
        return NV_E_NULL_POINTER;
    if ((m_info.flags & NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED) && !context) {
        NvError() << "Effect context object is missing! video effect=" << m_info.name;
        return NV_E_NULL_POINTER;
    }
    return NV_NOERROR;
}

// Sets the renderer up on first use. The ready flag is raised only after success, so a failed
// InitRenderer is tried again on the next call. CleanupRenderer does nothing while the flag is
// down, which means a failing InitRenderer has to release whatever it had already made.
bool CNvBaseVideoEffect::EnsureRendererReady(NvResult* result)
{
    *result = NV_NOERROR;
    if (m_rendererReady)
        return true;
    const NvResult r = InitRenderer();
    if (NV_FAILED(r)) {
        NvError() << "InitRenderer() failed for video effect " << m_info.name;
        *result = r;
        return false;
    }
    m_rendererReady = true;
    return true;
}

// Order matters here: arguments are checked before the renderer is set up, old marks on the output
// are cleared before drawing, and opacity is decided last because it depends on whether the
// drawing succeeded.
NvResult CNvBaseVideoEffect::Render(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                    INvEffectSettings* settings, INvEffectContext* context,
                                    int32_t renderFlags)
{
    if (renderFlags >= 0) {
        const NvResult r = ValidateRenderArguments(inputs, count, output, settings, context);
        if (NV_FAILED(r))
            return r;
    } else {
        // Negative flags let a caller that already knows the frames fit skip the format and geometry
        // checks; what the effect would dereference is still checked.
        if (!output || (count > 0 && !inputs))
            return NV_E_NULL_POINTER;
        if (RequiredSettingsMissing(settings, "Effect settings object is missing! video effect="))
            return NV_E_NULL_POINTER;
        if ((m_info.flags & NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED) && !context) {
            NvError() << "Effect context object is missing! video effect=" << m_info.name;
            return NV_E_NULL_POINTER;
        }
    }
    NvResult r = NV_NOERROR;
    if (!EnsureRendererReady(&r))
        return r;
    // What the frame held is drawn over: where its content lay no longer says anything (the
    // drawing that places a picture says it again).
    NvSetFrameContentRect(output, nullptr);
    NvSetFrameSurround(output, nullptr, nullptr);
    // A half-float output holds SDR colour when its inputs do (an effect that makes SDR colour into
    // half floats from 8-bit inputs says so itself while it renders). 8-bit content drawn into such
    // a picture stays SDR: the effect renders without the HDR gain.
    const bool sdr = NvInputsHoldSdrColour(inputs, count) && IsHalfFloatGpuFrame(output);
    NvMarkSdrHalfFloat(output, sdr);
    // The gain lives in the caller's settings object, so it is swapped for 1.0 just for the
    // drawing and put back whether or not that succeeds. Anyone reading the same settings during
    // the render sees 1.0.
    const float gain = settings ? settings->GetHdrGain() : 1.0f;
    const bool ungained = sdr && settings && gain != 1.0f;
    if (ungained)
        settings->SetHdrGain(1.0f);
    r = RenderEffect(inputs, count, output, settings, context, renderFlags);
    // Restored before the result is looked at; an early return between the two SetHdrGain calls
    // would leave the caller's gain at 1.0.
    if (ungained)
        settings->SetHdrGain(gain);
    // The output counts as opaque only if the drawing succeeded from a single opaque input of the
    // same geometry. With a different geometry the input need not cover the whole output. The
    // count test also guards the read of inputs[0].
    if (KeepsInputOpacity()) {
        // Written either way: a pooled output may still say what an earlier picture was.
        const bool opaque = NV_SUCCEEDED(r) && count == 1 && inputs[0] &&
                            inputs[0]->GetProperty(NV_FRAME_PROPERTY_OPAQUE).ToBool() &&
                            NvIsSameFrameGeometry(NvFrameGeometryOf(inputs[0]), NvFrameGeometryOf(output));
        // False is written only over an earlier true, so frames that never had the property do not
        // gain it.
        if (opaque || output->GetProperty(NV_FRAME_PROPERTY_OPAQUE).ToBool())
            output->SetProperty(NV_FRAME_PROPERTY_OPAQUE, CNvVariant(opaque));
    }
    return r;
}

// Tells whether an input could be used in place of a rendered output. Invalid arguments answer
// false, the same as "not pass-through", so callers cannot tell the two apart and should simply
// render, where the error comes back as a result code.
bool CNvBaseVideoEffect::QueryPassThroughInput(INvVideoFrame** inputs, uint32_t count,
                                               INvEffectSettings* settings, INvEffectContext* context,
                                               int32_t renderFlags, int32_t* inputIndex)
{
    if (!inputIndex || NV_FAILED(ValidateInputs(inputs, count)))
        return false;
    if (RequiredSettingsMissing(settings, "Effect settings object is missing! video effect="))
        return false;
    return IsPassThrough(inputs, count, settings, context, renderFlags, inputIndex);
}

bool CNvBaseVideoEffect::QueryPassThroughToOutput(INvVideoFrame** inputs, uint32_t count,
                                                  INvEffectSettings* settings, const SNvFrameGeometry&,
                                                  int32_t* inputIndex)
{
    // Settings are demanded here even if the effect's flags do not require them, so
    // IsPassThroughAtOutput can use them without a null check.
    if (!inputIndex || NV_FAILED(ValidateInputs(inputs, count)) || !settings)
        return false;
    return IsPassThroughAtOutput(inputs, count, settings, inputIndex);
}

// The list is cleared first, so an index out of bounds leaves it empty and not holding the
// caller's earlier contents.
void CNvBaseVideoEffect::GetSupportedInputPixelFormats(uint32_t inputIndex, std::vector<int32_t>* formats)
{
    if (!formats)
        return;
    formats->clear();
    if (inputIndex >= m_acceptedFormats.size()) {
        NvError() << "Input frame index out of bound";
        return;
    }
    *formats = m_acceptedFormats[inputIndex];
}

NvResult CNvBaseVideoEffect::GetOutputPixelAspectRatio(INvVideoFrame** inputs, uint32_t count,
                                                       INvEffectSettings* settings, int32_t /*renderFlags*/,
                                                       SNvRational* pixelAspectRatio)
{
    const NvResult r = ValidateInputs(inputs, count);
    if (NV_FAILED(r))
        return r;
    if (RequiredSettingsMissing(settings, "Effect settings object is missing! video effect="))
        return NV_E_NULL_POINTER;
    return ChooseOutputPixelAspectRatio(inputs, count, settings, pixelAspectRatio);
}

// Takes the ratio of the first input that is not null. An effect that can run without inputs has
// to override this, since the default then has nothing to copy and fails.
NvResult CNvBaseVideoEffect::ChooseOutputPixelAspectRatio(INvVideoFrame** inputs, uint32_t count,
                                                          INvEffectSettings* /*settings*/,
                                                          SNvRational* pixelAspectRatio)
{
    if (!pixelAspectRatio)
        return NV_E_NULL_POINTER;
    for (uint32_t i = 0; i < count; ++i)
        if (inputs[i])
            return inputs[i]->GetPixelAspectRatio(pixelAspectRatio);
    return NV_E_INVALID_ARGUMENT;
}

// Brings the input rectangles into the output's pixel grid before ChooseOutputImagePosition
// compares or combines them, so an override can work in output pixels without knowing the inputs'
// aspect ratios or proxy scales.
NvResult CNvBaseVideoEffect::GetOutputImagePosition(INvVideoFrame** inputs, uint32_t count,
                                                    INvEffectSettings* settings, int32_t /*renderFlags*/,
                                                    const SNvRational* outputPixelAspectRatio,
                                                    const SNvRational* outputProxyScale,
                                                    SNvImagePosition* position)
{
    if (!outputPixelAspectRatio || !outputProxyScale || !position)
        return NV_E_NULL_POINTER;
    // Zero or negative output ratios are refused here because the conversion divides by the aspect
    // ratio and would collapse the picture at a proxy scale of 0.
    if (!PositiveRational(*outputPixelAspectRatio) || !PositiveRational(*outputProxyScale))
        return NV_E_INVALID_ARGUMENT;
    NvResult r = ValidateInputs(inputs, count);
    if (NV_FAILED(r))
        return r;
    if (RequiredSettingsMissing(settings, nullptr))
        return NV_E_NULL_POINTER;
    std::vector<SNvImagePosition> positions;
    for (uint32_t i = 0; i < count; ++i) {
        INvVideoFrame* in = inputs[i];
        // Null inputs leave no gap in the list: for inputs {null, A}, positions[0] belongs to A.
        // An override cannot use the input index to find its rectangle.
        if (!in)
            continue;
        SNvImagePosition p = {0, 0, 0, 0};
        SNvRational par = {1, 1}, proxy = {1, 1};
        in->GetImagePosition(&p);
        in->GetPixelAspectRatio(&par);
        in->GetProxyScale(&proxy);
        SNvImagePosition converted = p;
        NvConvertImagePosition(p, par, proxy, *outputPixelAspectRatio, *outputProxyScale, &converted);
        positions.push_back(converted);
    }
    return ChooseOutputImagePosition(positions, settings, position);
}

// The default output covers exactly the first input present. The position pointer is not checked
// here; GetOutputImagePosition has done so.
NvResult CNvBaseVideoEffect::ChooseOutputImagePosition(const std::vector<SNvImagePosition>& positions,
                                                       INvEffectSettings* /*settings*/,
                                                       SNvImagePosition* position)
{
    if (positions.empty())
        return NV_E_INVALID_ARGUMENT;
    *position = positions.front();
    return NV_NOERROR;
}

// Unlike the other output queries, this one also checks each input's format against the accepted
// list. Every failure comes back as NV_PIXFMT_NONE, so the reason is only in the log.
int32_t CNvBaseVideoEffect::GetOutputPixelFormat(INvVideoFrame** inputs, uint32_t count,
                                                 INvEffectSettings* settings, int32_t /*renderFlags*/)
{
    if (NV_FAILED(ValidateInputs(inputs, count)))
        return NV_PIXFMT_NONE;
    for (uint32_t i = 0; i < count; ++i) {
        INvVideoFrame* in = inputs[i];
        if (in && (i >= m_acceptedFormats.size() || !Contains(m_acceptedFormats[i], in->GetPixelFormat()))) {
            NvError() << "The " << i
                      << "th input frame's pixel format is not supported! video effect=" << m_info.name;
            return NV_PIXFMT_NONE;
        }
    }
    if (RequiredSettingsMissing(settings, "Effect settings object is missing! video effect="))
        return NV_PIXFMT_NONE;
    return ChooseOutputPixelFormat(inputs, count, settings);
}

int32_t CNvBaseVideoEffect::ChooseOutputPixelFormat(INvVideoFrame** inputs, uint32_t count,
                                                    INvEffectSettings* /*settings*/)
{
    for (uint32_t i = 0; i < count; ++i)
        if (inputs[i])
            return inputs[i]->GetPixelFormat();
    return NV_PIXFMT_NONE;
}

// Does the slow setup ahead of the first render. The renderer comes first, since resources and
// programs are built on top of it; if it fails, the sub-effects are not prepared either.
void CNvBaseVideoEffect::PrepareRenderer()
{
    NvResult r = NV_NOERROR;
    if (!EnsureRendererReady(&r))
        return;
    PrepareResources();
    PreparePrograms();
    // Named objects can be of any kind; those that answer to INvVideoEffect are prepared in turn,
    // the rest are passed over. Nothing here stops a loop, so named effects must not refer back to
    // one another.
    for (const auto& entry : m_namedObjects) {
        CNvComPtr<INvVideoEffect> sub;
        if (entry.second &&
            NV_SUCCEEDED(entry.second->QueryInterface(
                IID_INvVideoEffect, reinterpret_cast<void**>(sub.ReleaseAndGetAddressOf()))) &&
            sub)
            sub->PrepareRenderer();
    }
}

void CNvBaseVideoEffect::UpdateContext(INvEffectContext* context, INvEffectSettings* settings, void* argument,
                                       uint8_t flag)
{
    if (!(m_info.flags & NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED) || !context)
        return;
    // The result is not used: a missing settings object is only logged and OnUpdateContext still
    // runs, so overrides have to cope with null settings.
    RequiredSettingsMissing(settings, "You must provice effect settings object! video effect=");
    NvResult r = NV_NOERROR;
    if (!EnsureRendererReady(&r))
        return;
    OnUpdateContext(context, settings, argument, flag);
}

// A second call does nothing, and the next Render sets the renderer up again because the flag is
// down.
void CNvBaseVideoEffect::CleanupRenderer()
{
    if (!m_rendererReady)
        return;
    DoCleanupRenderer();
    m_rendererReady = false;
}

// The first object under a name stays; later ones with the same name are ignored without notice.
// The map holds a reference for as long as the entry exists.
void CNvBaseVideoEffect::SetNamedObject(const CNvByteArray& name, INvUnknown* object)
{
    if (m_namedObjects.count(name))
        return;
    m_namedObjects.emplace(name, CNvComPtr<INvUnknown>(object));
}

// An unknown name gives null. A found object comes with a reference of its own, which the caller
// has to release.
void CNvBaseVideoEffect::GetNamedObject(const CNvByteArray& name, INvUnknown** object)
{
    if (!object)
        return;
    auto it = m_namedObjects.find(name);
    CNvComPtr<INvUnknown> copy = it == m_namedObjects.end() ? CNvComPtr<INvUnknown>() : it->second;
    *object = copy.Detach();
}

void CNvBaseGPUVideoEffect::GetSupportedPixelFormats(uint32_t /*inputIndex*/, std::vector<int32_t>* formats)
{
    *formats = {NV_PIXFMT_GPU_RGBA8, NV_PIXFMT_GPU_RGBA16F};
}

// One half-float input is enough to make the output half float, so its range is not cut to 8 bits;
// without any, including with no inputs at all, the output is RGBA8.
int32_t CNvBaseGPUVideoEffect::ChooseOutputPixelFormat(INvVideoFrame** inputs, uint32_t count,
                                                       INvEffectSettings* /*settings*/)
{
    for (uint32_t i = 0; i < count; ++i)
        if (IsHalfFloatGpuFrame(inputs[i]))
            return NV_PIXFMT_GPU_RGBA16F;
    return NV_PIXFMT_GPU_RGBA8;
}

// Creates nothing and only insists on a current context. A derived InitRenderer should call it
// first, as the one-pass class does, before it makes GPU objects.
NvResult CNvBaseGPUVideoEffect::InitRenderer()
{
    if (!CZebContext::GetCurrent()) {
        NvError() << "ZEBA context is not available! video effect=" << EffectName();
        return NV_E_NO_RENDER_CONTEXT;
    }
    return NV_NOERROR;
}

// Takes over freshDescriptor in every case, so even the early returns release it and the caller
// must not use it after a failure.
NvResult NvMakeVideoEffect(CNvBaseEffectDescriptor* freshDescriptor, CNvBaseVideoEffect* (*construct)(),
                           INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                           INvVideoEffect** effect)
{
    // The construction reference of the descriptor is ours until the effect holds its own.
    CNvComPtr<CNvBaseEffectDescriptor> descriptor =
        CNvComPtr<CNvBaseEffectDescriptor>::Adopt(freshDescriptor);
    if (!effect)
        return NV_E_NULL_POINTER;
    *effect = nullptr;
    descriptor->Initialize(true);
    INvEffectDescriptor* face = descriptor.Get();
    // Only an effect whose info says it needs no resource manager may be built without one. The
    // test comes before construct, so a refusal leaves no half-made effect to undo.
    if (!manager) {
        SNvEffectInfo info;
        face->GetEffectInfo(&info);
        if (!(info.flags & NV_VIDEO_EFFECT_FLAG_NO_RESOURCE_MANAGER))
            return NV_E_NULL_POINTER;
    }
    CNvBaseVideoEffect* made = construct();
    made->Init(face, manager, managerFlag);
    *effect = made; // the construction reference goes to the caller
    return NV_NOERROR;
}

// Ownership works as in NvMakeVideoEffect: the fresh descriptor is released when there is nowhere
// to put it, and otherwise its construction reference moves to the caller.
NvResult NvMakeVideoEffectDescriptor(CNvBaseEffectDescriptor* freshDescriptor,
                                     INvEffectDescriptor** descriptor)
{
    CNvComPtr<CNvBaseEffectDescriptor> held = CNvComPtr<CNvBaseEffectDescriptor>::Adopt(freshDescriptor);
    if (!descriptor)
        return NV_E_NULL_POINTER;
    held->Initialize(true);
    *descriptor = held.Detach();
    return NV_NOERROR;
}

// Collects what a pass needs. pipelines may stay null without a manager and that is no error here;
// DrawQuadPass refuses later if it has no other vertices. variant is 1 for a half-float output and
// 0 otherwise, the index EnsureQuadProgram expects. After a failure start is only partly filled.
NvResult CNvBaseGPUVideoEffect::StartPass(INvVideoFrame* input, INvVideoFrame* output, SPassStart* start)
{
    start->context = CZebContext::GetCurrent();
    if (!start->context) {
        NvError() << "No render context is current! video effect=" << EffectName();
        return NV_E_NO_RENDER_CONTEXT;
    }
    INvVideoEffectResourceManager* manager = ResourceManager();
    start->pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    start->source = input->GetTexture();
    if (!start->source || !output->GetTexture()) {
        NvError() << "A frame has no texture! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    start->variant = IsHalfFloatGpuFrame(output) ? 1 : 0;
    return NV_NOERROR;
}

// Gives the output the unprocessed input picture while still reporting the original error. The
// outcome of the copy is not checked, so it cannot hide that error.
NvResult CNvBaseGPUVideoEffect::CopyInputAndFail(INvVideoFrame* input, INvVideoFrame* output, NvResult result)
{
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    return result;
}

// Keeps one program per output variant and builds each on first need. A failed build leaves the
// slot null and is tried again on the next call. Shaders and blend state count only while the slot
// is empty: later calls with other values get the program already built, so each combination needs
// its own array.
bool CNvBaseGPUVideoEffect::EnsureQuadProgram(CZebGraphicsPipelineState* (&programs)[2], int variant,
                                              const char* vertexShader, const char* fragmentShader,
                                              const SZebBlendState* blend)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context || variant < 0 || variant > 1)
        return false;
    if (!programs[variant]) {
        const QByteArray failure = QByteArray("Failed to build the program of ") + fragmentShader + "!";
        programs[variant] = NvCreateQuadProgram(context, variant == 1, QString::fromLatin1(vertexShader),
                                             QString::fromLatin1(fragmentShader), 2, failure.constData(),
                                             EffectName(), blend);
    }
    return programs[variant] != nullptr;
}

// On failure one of the two objects may already exist, and the caller has to release it, as
// CNvOnePassGPUVideoEffect::InitRenderer does through its cleanup.
NvResult CNvBaseGPUVideoEffect::InitNearestSamplerAndUniforms(CZebSampler** nearest, CZebBuffer** uniforms,
                                                             int32_t bytes)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    SZebSamplerDesc desc;
    *nearest = context->GetCachedSampler(0, desc);
    *uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, bytes);
    if (!*nearest || !*uniforms) {
        NvError() << "Failed to create the sampler or the uniform buffer! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Fills the slot on first use and afterwards returns it unchanged, whatever filter and address are
// passed, so each slot has to stay with one combination. Without a current context an empty slot
// stays null and can be filled later.
CZebSampler* CNvBaseGPUVideoEffect::CachedSampler(CZebSampler** slot, int32_t cacheSlot, int32_t filter,
                                                  int32_t address)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!*slot && context) {
        SZebSamplerDesc desc;
        desc.minFilter = desc.magFilter = filter;
        desc.addressU = desc.addressV = address;
        *slot = context->GetCachedSampler(cacheSlot, desc);
    }
    return *slot;
}

NvResult CNvBaseGPUVideoEffect::DrawQuadPass(const SQuadPass& pass)
{
    CZebBuffer* quad = pass.vertices;
    // Vertices given by the pass win. Otherwise the shared copy quad is taken, chosen by the
    // orientation of the frame in oriented, which needs both that frame and the common pipelines.
    if (!quad && pass.pipelines && pass.oriented)
        quad = pass.pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(pass.oriented, false, false)];
    if (!quad) {
        NvError() << "No common pipelines! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    // The block is written before the pass is encoded so that the draw finds its values in place.
    // A pass without a buffer or without a block skips the upload.
    if (pass.uniforms && pass.block && !NvWriteGpuBufferAt(pass.uniforms, 0, pass.block, pass.blockBytes)) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    SNvGpuPassDesc desc;
    desc.target = pass.target;
    desc.pipeline = pass.program;
    desc.vertices = quad;
    desc.bindings = pass.bindings;
    desc.bindingCount = pass.bindingCount;
    desc.loadAction = pass.loadAction;
    if (NV_FAILED(NvEncodeGpuPass(desc))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Writes a 3x3 matrix column by column, each column taking four floats with the last one unused,
// so the array is 12 long. With flip, v = 0.25 becomes -0.25 + 1 = 0.75.
void NvWriteTexCoordMatrix(bool flip, float out[12])
{
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // Columns of (u, v, 1) -> (u, 1 - v, 1): (1, 0, 0), (0, -1, 0), (0, 1, 1).
    const float flipped[12] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 1, 1, 0};
    for (int i = 0; i < 12; ++i)
        out[i] = flip ? flipped[i] : identity[i];
}

// Virtual calls in a destructor do not reach derived classes, so a subclass with GPU objects of
// its own has to release them in its own destructor. This may follow an earlier CleanupRenderer
// and relies on NvReleaseRef leaving the pointers null.
CNvOnePassGPUVideoEffect::~CNvOnePassGPUVideoEffect()
{
    CNvOnePassGPUVideoEffect::DoCleanupRenderer();
}

NvResult CNvOnePassGPUVideoEffect::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    // m_uniformBytes sizes the buffer here, so a subclass has to set it before the first render or
    // PrepareRenderer call.
    const NvResult made = InitNearestSamplerAndUniforms(&m_nearest, &m_uniforms, m_uniformBytes);
    // The ready flag is still down after a failure and CleanupRenderer would skip the work, so a
    // sampler or buffer already made is released here.
    if (NV_FAILED(made))
        DoCleanupRenderer();
    return made;
}

void CNvOnePassGPUVideoEffect::PreparePrograms()
{
    // Prepares only variant 0, the one StartPass picks for outputs that are not half float.
    EnsureProgram(0);
}

void CNvOnePassGPUVideoEffect::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_uniforms);
    // Empties both program slots, so EnsureQuadProgram builds them again after the next setup.
    for (auto& p : m_programs)
        NvReleaseRef(p);
}
