/*
 * Grades colour with gains, offsets, saturation, contrast and a hue-directed balance push, either
 * once for the whole picture or separately for shadows, midtones and highlights. The settings are
 * read into one group of controls per tone range, packed into a uniform block and drawn as a
 * single quad pass by one of two programs. The program index also picks the uniform buffer and its
 * size, so those tables must stay in the same order. The tonal program additionally samples a
 * small weight texture built when the renderer starts. RenderEffect needs InitRenderer to have
 * succeeded, but it builds missing programs itself and copies the input through when the pass
 * cannot be drawn.
 */
#include "engine/effects/nv_basic_cc.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <algorithm>
#include <cmath>

// Rows give Y, U and V from R, G, B with the BT.709 luma weights. The first row sums to 1 and the
// other two to 0, so a grey has no chroma.
const double kNvBasicCCRgbToYuv[3][3] = {
    {0.2126, 0.7152, 0.0722}, {-0.09991, -0.33609, 0.436}, {0.615, -0.55861, -0.05639}};
// Inverse of the matrix above, to rounding; change the two together.
const double kNvBasicCCYuvToRgb[3][3] = {{1, 0, 1.28033}, {1, -0.21482, -0.38059}, {1, 2.12798, 0}};

namespace {

// First parameter id of each group, indexed by ENvBasicCCGroup, so the order must follow that
// enum.
constexpr int32_t kGroupStarts[4] = {100, 1300, 2700, 3900};
constexpr int32_t kToneWeightCount = 128;
constexpr double kToneSpread = 0.2;
// std140: the master block's vec3, float, vec3, float, vec2; the tone block's four vec4 and eight vec3.
constexpr int32_t kUniformBytes[2] = {40, 188};

const char* const kFragmentShaders[2] = {":/shaders/BasicCC.frag.kvc", ":/shaders/BasicToneCC.frag.kvc"};
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";

struct SControlRange
{
    double defaultValue, minimum, maximum;
};

// The single source of defaults and limits: DefineParams declares them, ReadGroup reads with them
// and IsPassThrough compares against them. Defaults are neutral, 0 for what is added and 1 for
// what multiplies.
SControlRange Range(ENvBasicCCControl control)
{
    switch (control) {
    case NV_BASIC_CC_BALANCE_HUE:
        return {0, 0, 360};
    case NV_BASIC_CC_BALANCE_STRENGTH:
        return {0, 0, 10};
    case NV_BASIC_CC_OFFSET_MASTER:
    case NV_BASIC_CC_OFFSET_RED:
    case NV_BASIC_CC_OFFSET_GREEN:
    case NV_BASIC_CC_OFFSET_BLUE:
        return {0, -10, 10};
    default: // saturation, contrast and the gains
        return {1, 0, 10};
    }
}

// One group's controls, each in its declared range and NaN read as its default.
struct SGroup
{
    double v[NV_BASIC_CC_CONTROL_COUNT];

    double operator[](ENvBasicCCControl c) const { return v[c]; }
    // Master and channel gains multiply: master 2 with red 0.5 leaves red at 1. Indexing from
    // GAIN_RED needs red, green and blue to be consecutive in the enum. Three floats are written,
    // so a fourth packed behind them is left alone.
    void Gain(float out[3]) const
    {
        for (int i = 0; i < 3; ++i)
            out[i] = float(v[NV_BASIC_CC_GAIN_MASTER] * v[NV_BASIC_CC_GAIN_RED + i]);
    }
    // Master and channel offsets add before scaling: 0.1 and 0.05 with a gain of 2 give 0.3.
    void Offset(float out[3], float gain) const
    {
        for (int i = 0; i < 3; ++i)
            out[i] = float((v[NV_BASIC_CC_OFFSET_MASTER] + v[NV_BASIC_CC_OFFSET_RED + i]) * gain);
    }
    void Balance(float* u, float* v2, float gain) const
    {
        double du = 0, dv = 0;
        NvBasicCCBalanceOffset(v[NV_BASIC_CC_BALANCE_HUE], v[NV_BASIC_CC_BALANCE_STRENGTH], &du, &dv);
        *u = float(du * gain);
        *v2 = float(dv * gain);
    }
};

SGroup ReadGroup(INvEffectSettings* settings, ENvBasicCCGroup group)
{
    SGroup g;
    for (int c = 0; c < NV_BASIC_CC_CONTROL_COUNT; ++c) {
        const auto control = ENvBasicCCControl(c);
        const SControlRange r = Range(control);
        g.v[c] = NvReadFloatParam(settings, NvBasicCCParamId(group, control), r.defaultValue, r.minimum, r.maximum);
    }
    return g;
}

// The master program's block: gains, saturation, offsets, contrast, balance (see BasicCC.frag).
void MasterBlock(const SGroup& master, float gain, float block[10])
{
    master.Gain(block);
    block[3] = float(master[NV_BASIC_CC_SATURATION]);
    master.Offset(block + 4, gain);
    block[7] = float(master[NV_BASIC_CC_CONTRAST]);
    master.Balance(&block[8], &block[9], gain);
}

} // namespace

// Controls lie 100 apart: index 3 in the group starting at 2700 has id 3000. The ids depend on the
// enum order, so reordering the controls would make settings address different parameters.
int32_t NvBasicCCParamId(ENvBasicCCGroup group, ENvBasicCCControl control)
{
    int32_t id = kGroupStarts[group] + 100 * int32_t(control);
    // The shadows ids skip 200 from the blue gain onwards, so they cannot be computed from the
    // start and the step alone.
    if (group == NV_BASIC_CC_SHADOWS && control >= NV_BASIC_CC_GAIN_BLUE)
        id += 200;
    return id;
}

// Turns a hue into a fully saturated colour and returns that colour's chroma times the strength.
// Hue 0 at strength 1 is pure red: y is 0.2126, so u is about -0.1 and v about 0.615, matching the
// red column of the matrix.
void NvBasicCCBalanceOffset(double hueDegrees, double strength, double* u, double* v)
{
    double h = std::fmod(hueDegrees, 360.0);
    // fmod keeps the sign of its first argument, so -90 stays -90 here and becomes 270.
    if (h < 0)
        h += 360.0;
    // HSV to RGB at full saturation and value.
    const double sector = h / 60.0;
    // A tiny negative hue can round to exactly 360 after the addition, which makes the sector 6.
    // Capped at 5, f is 1 and q is 0, which gives the same red as hue 0.
    const int i = std::min(5, int(std::floor(sector)));
    const double f = sector - i;
    const double q = 1.0 - f, t = f;
    double rgb[3];
    switch (i) {
    case 0:
        rgb[0] = 1, rgb[1] = t, rgb[2] = 0;
        break;
    case 1:
        rgb[0] = q, rgb[1] = 1, rgb[2] = 0;
        break;
    case 2:
        rgb[0] = 0, rgb[1] = 1, rgb[2] = t;
        break;
    case 3:
        rgb[0] = 0, rgb[1] = q, rgb[2] = 1;
        break;
    case 4:
        rgb[0] = t, rgb[1] = 0, rgb[2] = 1;
        break;
    default:
        rgb[0] = 1, rgb[1] = 0, rgb[2] = q;
        break;
    }
    const double y = kNvBasicCCRgbToYuv[0][0] * rgb[0] + kNvBasicCCRgbToYuv[0][1] * rgb[1] +
                     kNvBasicCCRgbToYuv[0][2] * rgb[2];
    // 0.436 / (1 − 0.0722) and 0.615 / (1 − 0.2126).
    *u = (rgb[2] - y) * 0.46993 * strength;
    *v = (rgb[0] - y) * 0.78105 * strength;
}

// Builds one RGBA row with the shadow, midtone and highlight weights in red, green and blue.
// Shadows and highlights are Gaussian falls from either end with spreads a and b, and midtones
// take the remainder. With count 3 and both spreads 0.2, the middle texel is 11, 233, 11.
std::vector<uint8_t> NvBasicCCToneWeightBytes(int32_t count, double a, double b)
{
    std::vector<uint8_t> bytes;
    // A single entry would divide by zero in count - 1; the empty result makes
    // CreateToneWeightTexture return null.
    if (count < 2)
        return bytes;
    bytes.reserve(size_t(count) * 4);
    for (int32_t i = 0; i < count; ++i) {
        const double c = double(i) / double(count - 1);
        double shadow = 1, midtone = 0, highlight = 0;
        // The ends are fixed to pure highlight and pure shadow, because a wide spread would mix
        // them: with b at 1 the formula gives black a highlight weight of about 0.61.
        if (c >= 1) {
            shadow = 0;
            highlight = 1;
        } else if (c > 0) {
            shadow = std::exp(-c * c / (2 * a * a));
            highlight = std::exp(-(1 - c) * (1 - c) / (2 * b * b));
            // With wide spreads the two falls can sum to more than 1, so the remainder is held at
            // 0 before it becomes an unsigned byte.
            midtone = std::max(0.0, 1 - shadow - highlight);
        }
        for (double w : {shadow, midtone, highlight})
            bytes.push_back(uint8_t(std::trunc(w * 255 + 0.5)));
        bytes.push_back(255);
    }
    return bytes;
}

void CNvBasicCCDesc::DefineParams()
{
    for (int g = 0; g < 4; ++g)
        for (int c = 0; c < NV_BASIC_CC_CONTROL_COUNT; ++c) {
            const SControlRange r = Range(ENvBasicCCControl(c));
            DefineFloatParam(NvBasicCCParamId(ENvBasicCCGroup(g), ENvBasicCCControl(c)), r.defaultValue, r.minimum,
                             r.maximum);
        }
    DefineBoolParam(NV_BASIC_CC_PARAM_PROCESS_TONES, false);
}

// The cleanup has to be called from this destructor, since by the time a base destructor runs a
// virtual call no longer reaches this class.
CNvBasicCC::~CNvBasicCC()
{
    DoCleanupRenderer();
}

// The caller owns the returned reference. Null means no current context, a count below 2, or a
// failed creation or upload.
CZebTexture* CNvBasicCC::CreateToneWeightTexture(int32_t count, double a, double b)
{
    CZebContext* context = CZebContext::GetCurrent();
    const std::vector<uint8_t> bytes = NvBasicCCToneWeightBytes(count, a, b);
    if (!context || bytes.empty())
        return nullptr;
    CZebTexture* texture = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{count, 1}, 1, 0);
    // The row is tightly packed at 4 bytes per texel. After a failed upload the pointer is still
    // returned, which relies on NvReleaseRef clearing it.
    if (texture && !context->UploadTextureImage(texture, bytes.data(), count * 4, 0, 0, count, 1, 0, 0))
        NvReleaseRef(texture);
    return texture;
}

// Reports input 0 as the result when the master controls are neutral within 0.00001. With tone
// processing on it declines without looking at the groups, so a neutral tonal grade is still
// drawn.
bool CNvBasicCC::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*, int32_t,
                               int32_t* inputIndex)
{
    if (!settings || settings->GetBoolParam(NV_BASIC_CC_PARAM_PROCESS_TONES))
        return false;
    const SGroup master = ReadGroup(settings, NV_BASIC_CC_MASTER);
    for (int c = 0; c < NV_BASIC_CC_CONTROL_COUNT; ++c) {
        // The hue alone pushes nothing.
        if (c == NV_BASIC_CC_BALANCE_HUE)
            continue;
        if (std::fabs(master.v[c] - Range(ENvBasicCCControl(c)).defaultValue) > 0.00001)
            return false;
    }
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvBasicCC::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    SZebSamplerDesc nearest;
    m_nearest[0] = context->GetCachedSampler(0, nearest);
    m_nearest[1] = context->GetCachedSampler(1, nearest);
    m_toneWeights = CreateToneWeightTexture(kToneWeightCount, kToneSpread, kToneSpread);
    for (int i = 0; i < kProgramCount; ++i)
        m_uniforms[i] = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes[i]);
    // Creation is checked in one place, and a partial set is released so that a later attempt
    // starts from empty slots.
    if (!m_nearest[0] || !m_nearest[1] || !m_toneWeights || !m_uniforms[0] || !m_uniforms[1]) {
        NvError() << "Failed to create the samplers, tone weights or uniform buffers! video effect="
                  << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvBasicCC::PreparePrograms()
{
    // Builds the 8-bit programs ahead of time. The result can be ignored because RenderEffect asks
    // again, and that is also where the half-float ones are first built.
    EnsurePrograms(0);
}

void CNvBasicCC::DoCleanupRenderer()
{
    for (auto& s : m_nearest)
        NvReleaseRef(s);
    NvReleaseRef(m_toneWeights);
    for (auto& b : m_uniforms)
        NvReleaseRef(b);
    for (auto& program : m_programs)
        for (auto& p : program)
            NvReleaseRef(p);
}

// Builds both programs of a variant, 1 being half-float, even if the current settings need just
// one. A failure does not stop the loop, and its slot stays null, so the next call tries again.
bool CNvBasicCC::EnsurePrograms(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    bool all = true;
    for (int i = 0; i < kProgramCount; ++i) {
        if (!m_programs[i][variant]) {
            const QByteArray failure =
                QByteArray("Failed to build the program of ") + kFragmentShaders[i] + '!';
            m_programs[i][variant] =
                NvCreateQuadProgram(context, variant == 1, QString::fromLatin1(kVertexShader),
                                    QString::fromLatin1(kFragmentShaders[i]), 2, failure.constData(), EffectName());
            m_programBuilds += m_programs[i][variant] ? 1 : 0;
        }
        all = all && m_programs[i][variant];
    }
    return all;
}

// Expresses the master grade as one affine transform: a 3x3 matrix stored by columns in elements 0
// to 8, then the added colour in 9 to 11. Tone processing returns false because its weights vary
// with the pixel, which one matrix cannot express; the array is then left untouched. The HDR gain
// is taken as 1 here, unlike in RenderEffect.
bool CNvBasicCC::ColourTransform(INvEffectSettings* settings, float transform[12])
{
    if (!settings || !transform || settings->GetBoolParam(NV_BASIC_CC_PARAM_PROCESS_TONES))
        return false;
    float block[10] = {};
    MasterBlock(ReadGroup(settings, NV_BASIC_CC_MASTER), 1.0f, block);
    // The shader's steps: saturation and balance in Y'U'V', then gains and offsets, then contrast
    // about mid-grey.
    const double scale[3] = {1.0, block[3], block[3]};
    const double shift[3] = {0.0, block[8], block[9]};
    NvLumaChromaTransform(scale, shift, transform);
    const double contrast = block[7];
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column)
            transform[column * 3 + row] = float(contrast * block[row] * transform[column * 3 + row]);
        // Contrast c maps x to c * x + 0.5 * (1 - c), which keeps 0.5 in place: at contrast 2,
        // 0.75 becomes 1.0. The gain also scales the balance push already in this column, while
        // the offset is added after it.
        transform[9 + row] =
            float(contrast * (block[row] * transform[9 + row] + block[4 + row]) + 0.5 * (1.0 - contrast));
    }
    return true;
}

NvResult CNvBasicCC::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                  INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CNvCommonPipelines* pipelines = start.pipelines;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    CZebBuffer* quad =
        pipelines ? pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(source, false, false)] : nullptr;
    // Resources of both programs are required whichever one will draw. Without a resource manager
    // there are no common pipelines and so no quad, and the input is copied instead.
    if (!EnsurePrograms(variant) || !quad || !m_uniforms[kMaster] || !m_uniforms[kTones] || !m_toneWeights)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // Offsets and the balance push add colour: in a half-float picture they follow its brightness.
    const float hdrGain = settings->GetHdrGain();
    // The factor applies to half-float output only and never falls below 1. With an HDR gain of 5,
    // an offset of 0.1 is written as 0.5, while gains, saturation and contrast are unaffected.
    const float gain = variant == 1 && hdrGain > 1.0f ? hdrGain : 1.0f;
    const bool tones = settings->GetBoolParam(NV_BASIC_CC_PARAM_PROCESS_TONES);
    const SGroup master = ReadGroup(settings, NV_BASIC_CC_MASTER);
    const int program = tones ? kTones : kMaster;
    bool written = false;
    if (!tones) {
        float block[10] = {};
        MasterBlock(master, gain, block);
        written = NvWriteGpuBufferAt(m_uniforms[kMaster], 0, block, sizeof(block));
    } else {
        // Components in the order shadows, midtones, highlights, master.
        const SGroup groups[4] = {ReadGroup(settings, NV_BASIC_CC_SHADOWS), ReadGroup(settings, NV_BASIC_CC_MIDTONES),
                                  ReadGroup(settings, NV_BASIC_CC_HIGHLIGHTS), master};
        // The first 16 floats hold four vec4s with one component per group; gains start at 16 and
        // offsets at 32, each vec3 padded to four floats. Group 1 thus has its saturation at 1,
        // balance at 5 and 9, contrast at 13, gains at 20 to 22 and offsets at 36 to 38. The last
        // offset ends at 46, hence 47 floats or 188 bytes.
        float block[47] = {};
        for (int g = 0; g < 4; ++g) {
            block[g] = float(groups[g][NV_BASIC_CC_SATURATION]);
            groups[g].Balance(&block[4 + g], &block[8 + g], gain);
            block[12 + g] = float(groups[g][NV_BASIC_CC_CONTRAST]);
            groups[g].Gain(block + 16 + 4 * g);
            groups[g].Offset(block + 32 + 4 * g, gain);
        }
        written = NvWriteGpuBufferAt(m_uniforms[kTones], 0, block, kUniformBytes[kTones]);
    }
    if (!written) {
        // Drawing now would apply whatever an earlier frame left in the buffer.
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    // The weight texture comes last so that the master program can leave it out through
    // bindingCount.
    SZebResourceBinding entries[3] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms[program]),
                                      SZebResourceBinding::InitTexture(1, 3, source, m_nearest[0]),
                                      SZebResourceBinding::InitTexture(2, 3, m_toneWeights, m_nearest[1])};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[program][variant];
    pass.vertices = quad;
    pass.bindings = entries;
    pass.bindingCount = tones ? 3 : 2;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    return NV_NOERROR;
}

NvResult NvCreateBasicCCDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvBasicCCDesc>(name, descriptor);
}

NvResult NvCreateBasicCC(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                         INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvBasicCC, CNvBasicCCDesc>(name, manager, managerFlag, effect);
}
