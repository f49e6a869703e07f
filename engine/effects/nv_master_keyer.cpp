/*
 * Keys a colour out of a video frame on the GPU, in one to three draws. RenderEffect picks a
 * keying program from the mode and the spill switch, and RenderKey turns the settings into that
 * program's uniform block and draws the input into the output. With enough shrink intensity,
 * RenderShrink then filters the output, across into a temporary frame and down back into the
 * output. InitRenderer has to make the sampler and uniform buffers first, while pipelines are made
 * per program and variant. At most one pass premultiplies, the last one planned, so the passes
 * have to agree on it.
 */
#include "engine/effects/nv_master_keyer.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <cmath>

namespace {

const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// Indexed by EProgram, as are kUniformBytes, m_uniforms and m_programs, so a new program needs its
// entry at the same position in each table.
const char* const kFragmentShaders[CNvMasterKeyer::PROGRAM_COUNT] = {
    ":/shaders/MasterKeyer.frag.kvc", ":/shaders/HSVKeyer.frag.kvc", ":/shaders/RGBKeyer.frag.kvc",
    ":/shaders/MasterKeyerWithSpillRemoval.frag.kvc", ":/shaders/MasterKeyerShrink.frag.kvc"};
// The chroma keyers share one block: two rotations as vec4, the key's values and the flag.
struct SChromaBlock
{
    float rot[4];
    float invRot[4];
    float keyChromaLength, keyLuma, softBorderWidth, aperture;
    float spillRemovalFactor, spillRemovalThreshold;
    int32_t isPremultiply;
    // Rounds the block up to 64 bytes, a whole number of 16-byte rows.
    float pad;
};
struct SHsvBlock
{
    float hueCenter, satCenter, valCenter;
    // The flag takes the fourth slot of the first row, so the next group of four floats starts at
    // byte 16.
    int32_t isPremultiply;
    float aperture, satWidth, valWidth, hueRollOff;
    float satRollOff, valRollOff, pad[2];
};
struct SRgbBlock
{
    float red, green, blue;
    int32_t isPremultiply;
    float aperture, softness, pad[2];
};
struct SShrinkBlock
{
    // Only the first three weights are filled and the fourth stays zero; kernelSum repeats one
    // total in all four slots.
    float kernel[4];
    float kernelSum[4];
    float pixelStep[2];
    int32_t isPremultiply;
    float pad;
};
constexpr int32_t kUniformBytes[CNvMasterKeyer::PROGRAM_COUNT] = {
    int32_t(sizeof(SChromaBlock)), int32_t(sizeof(SHsvBlock)), int32_t(sizeof(SRgbBlock)),
    int32_t(sizeof(SChromaBlock)), int32_t(sizeof(SShrinkBlock))};
const double kPi = 3.14159265358979323846;

double Float(INvEffectSettings* s, int32_t id, double def, double lo, double hi)
{
    return NvReadFloatParam(s, id, def, lo, hi);
}

void KeyColour(INvEffectSettings* settings, float key[4])
{
    const float none[4] = {0, 0, 0, 0};
    NvReadColorParam(settings, NV_MASTER_KEYER_PARAM_KEY_COLOR, none, key);
}

} // namespace

SNvChromaKey NvMasterKeyerChromaKey(const float key[3], double softnessAmendment, double spillIntensity)
{
    const double r = key[0], g = key[1], b = key[2];
    // The BT.709 luma weights add up to 1, so a grey key has u and v of about 0.
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double u = (b - y) * 0.46993, v = (r - y) * 0.78105 * 0.70894307;
    // The floor keeps the length above zero for grey keys. Pure green gives y = 0.7152, u ≈
    // -0.336, v ≈ -0.396 and so c ≈ 0.519.
    const double c = std::max(std::sqrt(u * u + v * v), 0.01);
    const double a = softnessAmendment;
    // A positive amendment adds a span that does not depend on the key, a negative one scales the
    // chroma length down. With c ≈ 0.519, an amendment of 0.5 gives about 0.83, 0 gives c itself,
    // -0.5 gives about 0.26, and -1 lands on the 0.01 floor.
    const double s = a >= 0 ? a * 0.436 * 1.41421 + c : std::max((a + 1) * c, 0.01);
    SNvChromaKey k;
    k.chromaLength = float(c);
    k.luma = float(y);
    k.softBorder = float(s);
    k.beta = float(std::atan2(v, u));
    // An intensity of 0 makes both spill values 0, since c to the power 0 is 1. For pure green at
    // 0.25 the factor is about 0.15 and the threshold -0.109.
    k.spillFactor = float(1.0 - std::pow(c, spillIntensity));
    k.spillThreshold = float(-spillIntensity * 0.436);
    return k;
}

void NvMasterKeyerShrinkKernel(double sigma, float kernel[3], float* sum)
{
    // The lower bound on sigma avoids a division by zero; at that bound the outer weights vanish
    // and only the centre remains.
    const double twoSigmaSquared = 2.0 * std::max(sigma, 1e-6) * std::max(sigma, 1e-6);
    // The weights are for distances 2, 1 and 0, so the last is always 1. The sum counts the outer
    // two twice, for both sides of a five-tap filter: sigma = 1 gives 0.135, 0.607 and 1, with a
    // sum of about 2.48.
    for (int i = 0; i < 3; ++i)
        kernel[i] = float(std::exp(-double((2 - i) * (2 - i)) / twoSigmaSquared));
    *sum = 2 * kernel[0] + 2 * kernel[1] + kernel[2];
}

void CNvMasterKeyerDesc::DefineParams()
{
    // The default key is all zeros, which IsPassThrough takes as no key, so the effect changes
    // nothing until a key is set. The ranges and defaults of the float parameters below are
    // repeated where they are read, so change both places together.
    DefineColorParam(NV_MASTER_KEYER_PARAM_KEY_COLOR, 0, 0, 0, 0);
    DefineFloatParam(NV_MASTER_KEYER_PARAM_SOFTNESS_AMENDMENT, 0, -1, 1);
    DefineBoolParam(NV_MASTER_KEYER_PARAM_SPILL_REMOVAL, false);
    DefineFloatParam(NV_MASTER_KEYER_PARAM_SPILL_REMOVAL_INTENSITY, 0.25, 0, 1);
    DefineFloatParam(NV_MASTER_KEYER_PARAM_SHRINK_INTENSITY, 0, 0, 1);
    DefineBoolParam(NV_MASTER_KEYER_PARAM_DISABLE_PREMULTIPLY, false);
    DefineMenuParam(NV_MASTER_KEYER_PARAM_MODE, 0, 3);
    DefineFloatParam(NV_MASTER_KEYER_PARAM_APERTURE, 90, 0, 360);
    DefineFloatParam(NV_MASTER_KEYER_PARAM_SAT_WIDTH, 0.2, 0, 2);
    DefineFloatParam(NV_MASTER_KEYER_PARAM_VAL_WIDTH, 0.2, 0, 2);
    DefineFloatParam(NV_MASTER_KEYER_PARAM_HUE_ROLL_OFF, 0, 0, 1);
    DefineFloatParam(NV_MASTER_KEYER_PARAM_SAT_ROLL_OFF, 0, 0, 1);
    DefineFloatParam(NV_MASTER_KEYER_PARAM_VAL_ROLL_OFF, 0, 0, 1);
    DefineFloatParam(NV_MASTER_KEYER_PARAM_RGB_SOFTNESS, 0, 0, 1);
}

CNvMasterKeyer::~CNvMasterKeyer()
{
    DoCleanupRenderer();
}

bool CNvMasterKeyer::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                   int32_t, int32_t* inputIndex)
{
    if (!settings)
        return false;
    float key[4];
    KeyColour(settings, key);
    // Alpha counts too: opaque black (0, 0, 0, 1) is a real key, and only four near-zero
    // components mean that none is set.
    const bool noKey = std::abs(key[0]) <= 1e-5f && std::abs(key[1]) <= 1e-5f && std::abs(key[2]) <= 1e-5f &&
                       std::abs(key[3]) <= 1e-5f;
    // A zero aperture skips the effect in every mode, whatever the widths and softness say.
    const bool noAperture = std::abs(Float(settings, NV_MASTER_KEYER_PARAM_APERTURE, 90, 0, 360)) <= 1e-5;
    if ((noKey || noAperture) && inputIndex)
        *inputIndex = 0;
    return noKey || noAperture;
}

NvResult CNvMasterKeyer::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    bool made = CachedSampler(&m_sampler, 0, 1, 0) != nullptr;
    // Stops at the first buffer that can't be made. The cleanup below then releases those already
    // created, so a failed start leaves none of them behind.
    for (int p = 0; p < PROGRAM_COUNT && made; ++p) {
        m_uniforms[p] =
            context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes[p]);
        made = m_uniforms[p] != nullptr;
    }
    if (!made) {
        NvError() << "Failed to create the sampler or the uniform buffers! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Makes the pipeline for one program and variant, with the same vertex shader for all programs. It
// has to succeed before m_programs[program][variant] is used in a pass.
bool CNvMasterKeyer::EnsureProgram(int program, int variant)
{
    return EnsureQuadProgram(m_programs[program], variant, kVertexShader, kFragmentShaders[program]);
}

void CNvMasterKeyer::PreparePrograms()
{
    // Prepares variant 0 only, and ignores failures because RenderEffect asks for its programs
    // again and checks the result.
    for (int p = 0; p < PROGRAM_COUNT; ++p)
        EnsureProgram(p, 0);
}

void CNvMasterKeyer::DoCleanupRenderer()
{
    // Also runs from the destructor and after a partly failed InitRenderer, so any of these
    // pointers may still be null.
    NvReleaseRef(m_sampler);
    for (auto& u : m_uniforms)
        NvReleaseRef(u);
    for (auto& variants : m_programs)
        for (auto& p : variants)
            NvReleaseRef(p);
}

NvResult CNvMasterKeyer::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                      INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    const bool spill = settings->GetBoolParam(NV_MASTER_KEYER_PARAM_SPILL_REMOVAL);
    const double sigma = Float(settings, NV_MASTER_KEYER_PARAM_SHRINK_INTENSITY, 0, 0, 1);
    const bool premultiply = !settings->GetBoolParam(NV_MASTER_KEYER_PARAM_DISABLE_PREMULTIPLY);
    // The bound itself counts as shrinking: 0.01 runs the two extra draws, the default 0 does not.
    const bool shrink = sigma >= kNvMasterKeyerLeastShrink;
    const uint32_t mode = settings->GetMenuParam(NV_MASTER_KEYER_PARAM_MODE);
    // Spill removal matters only to the chroma keyer; modes 1 and 2 ignore the switch, and any
    // other mode value falls back to chroma.
    const int program = mode == 1   ? PROGRAM_HSV
                        : mode == 2 ? PROGRAM_RGB
                        : spill     ? PROGRAM_CHROMA_SPILL
                                    : PROGRAM_CHROMA;
    // The shrink program is checked before the first draw, so a missing one fails the effect
    // before any keying is done.
    if (!EnsureProgram(program, start.variant) || (shrink && !EnsureProgram(PROGRAM_SHRINK, start.variant)) ||
        !m_uniforms[program])
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // The keying pass premultiplies unless the shrink comes after it (its last pass does) or
    // premultiplying is off.
    if (const NvResult keyed = RenderKey(start, program, premultiply && !shrink, output, settings);
        NV_FAILED(keyed))
        return CopyInputAndFail(input, output, keyed);
    if (shrink) {
        if (const NvResult shrunk = RenderShrink(start, premultiply, output, sigma); NV_FAILED(shrunk))
            return CopyInputAndFail(input, output, shrunk);
    }
    return NV_NOERROR;
}

NvResult CNvMasterKeyer::RenderKey(const SPassStart& start, int program, bool premultiply,
                                   INvVideoFrame* output, INvEffectSettings* settings)
{
    float key[4];
    KeyColour(settings, key);
    const double aperture = Float(settings, NV_MASTER_KEYER_PARAM_APERTURE, 90, 0, 360);
    SChromaBlock chroma = {};
    SHsvBlock hsv = {};
    SRgbBlock rgb = {};
    // Points at one of the three local blocks, which therefore have to live until DrawQuadPass
    // returns. The type chosen has to match the program, as its uniform buffer was sized for that
    // block.
    const void* block = nullptr;
    int32_t bytes = 0;
    if (program == PROGRAM_HSV) {
        const double r = key[0], g = key[1], b = key[2];
        const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        // Unlike NvMasterKeyerChromaKey, v has no second factor here, so the two chroma lengths
        // are not interchangeable.
        const double u = (b - y) * 0.46993, v = (r - y) * 0.78105;
        // Hue in degrees, between -180 and 180: red gives 0, green 120 and blue -120 rather than
        // 240. The HSV aperture stays in degrees as well.
        hsv.hueCenter = float(std::atan2((g - b) * 0.866, (2 * r - g - b) * 0.5) * 180.0 / kPi);
        // On the pixels' own scale, so that the key colour itself lies at the centre of the band.
        hsv.satCenter = float(std::sqrt(u * u + v * v) / 0.75387);
        hsv.valCenter = float(std::max({r, g, b}));
        hsv.isPremultiply = premultiply ? 1 : 0;
        hsv.aperture = float(aperture);
        hsv.satWidth = float(Float(settings, NV_MASTER_KEYER_PARAM_SAT_WIDTH, 0.2, 0, 2));
        hsv.valWidth = float(Float(settings, NV_MASTER_KEYER_PARAM_VAL_WIDTH, 0.2, 0, 2));
        hsv.hueRollOff = float(Float(settings, NV_MASTER_KEYER_PARAM_HUE_ROLL_OFF, 0, 0, 1));
        hsv.satRollOff = float(Float(settings, NV_MASTER_KEYER_PARAM_SAT_ROLL_OFF, 0, 0, 1));
        hsv.valRollOff = float(Float(settings, NV_MASTER_KEYER_PARAM_VAL_ROLL_OFF, 0, 0, 1));
        block = &hsv;
        bytes = sizeof(hsv);
    } else if (program == PROGRAM_RGB) {
        rgb.red = key[0];
        rgb.green = key[1];
        rgb.blue = key[2];
        rgb.isPremultiply = premultiply ? 1 : 0;
        // The aperture setting is an angle in the other modes; here it becomes a fraction from 0
        // to 1, so the default 90 gives 0.25.
        rgb.aperture = float(aperture / 360.0);
        rgb.softness = float(Float(settings, NV_MASTER_KEYER_PARAM_RGB_SOFTNESS, 0, 0, 1));
        block = &rgb;
        bytes = sizeof(rgb);
    } else {
        const SNvChromaKey k = NvMasterKeyerChromaKey(
            key, Float(settings, NV_MASTER_KEYER_PARAM_SOFTNESS_AMENDMENT, 0, -1, 1),
            Float(settings, NV_MASTER_KEYER_PARAM_SPILL_REMOVAL_INTENSITY, 0.25, 0, 1));
        const float c = std::cos(k.beta), s = std::sin(k.beta);
        // Column-major 2 × 2: the turn by −beta and its inverse.
        const float rot[4] = {c, -s, s, c}, inv[4] = {c, s, -s, c};
        std::copy(rot, rot + 4, chroma.rot);
        std::copy(inv, inv + 4, chroma.invRot);
        chroma.keyChromaLength = k.chromaLength;
        chroma.keyLuma = k.luma;
        chroma.softBorderWidth = k.softBorder;
        // This program gets radians, so the default 90 becomes about 1.571.
        chroma.aperture = float(aperture * kPi / 180.0);
        chroma.spillRemovalFactor = k.spillFactor;
        chroma.spillRemovalThreshold = k.spillThreshold;
        chroma.isPremultiply = premultiply ? 1 : 0;
        block = &chroma;
        bytes = sizeof(chroma);
    }
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms[program]),
                                            SZebResourceBinding::InitTexture(1, 3, start.source, m_sampler)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[program][start.variant];
    pass.oriented = start.source;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms[program];
    pass.block = block;
    pass.blockBytes = bytes;
    pass.bindings = entries;
    pass.bindingCount = 2;
    return DrawQuadPass(pass);
}

NvResult CNvMasterKeyer::RenderShrink(const SPassStart& start, bool premultiply, INvVideoFrame* output,
                                      double sigma)
{
    // Holds the scratch frame until the function returns, as the second draw still reads from it.
    CNvComPtr<INvVideoFrame> temporary;
    if (NV_FAILED(NvAllocateIntermediate(ResourceManager(), output, temporary.ReleaseAndGetAddressOf()))) {
        // The matte stays as keyed, not eroded.
        NvError() << "Failed to allocate the shrink frame! video effect=" << EffectName();
        return NV_NOERROR;
    }
    CZebTexture* keyed = output->GetTexture();
    CZebTexture* between = temporary->GetTexture();
    const SZebSize size = keyed->Size();
    SShrinkBlock block = {};
    float sum = 0;
    NvMasterKeyerShrinkKernel(sigma, block.kernel, &sum);
    for (float& s : block.kernelSum)
        s = sum;
    // The first draw steps across only: pixelStep[1] is still 0 from the initialiser. A width of
    // 1920 gives a step of 1/1920, one texel in texture coordinates.
    block.pixelStep[0] = 1.0f / float(std::max(1, size.width));
    // Premultiplying waits for the second draw; doing it in both would apply alpha twice.
    block.isPremultiply = 0;

    SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms[PROGRAM_SHRINK]),
                                      SZebResourceBinding::InitTexture(1, 3, keyed, m_sampler)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[PROGRAM_SHRINK][start.variant];
    pass.oriented = keyed;
    pass.target = between;
    pass.uniforms = m_uniforms[PROGRAM_SHRINK];
    pass.block = &block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 2;
    if (const NvResult across = DrawQuadPass(pass); NV_FAILED(across))
        return across;

    // pass keeps pointers to block and entries, so changing them here is enough for the second
    // draw to see the new values. The horizontal step has to go back to 0, or the filter would run
    // diagonally.
    block.pixelStep[0] = 0;
    block.pixelStep[1] = 1.0f / float(std::max(1, size.height));
    block.isPremultiply = premultiply ? 1 : 0;
    // Source and target swap roles, so neither draw samples the texture it writes, and the result
    // ends up in the output frame.
    entries[1] = SZebResourceBinding::InitTexture(1, 3, between, m_sampler);
    pass.oriented = between;
    pass.target = keyed;
    return DrawQuadPass(pass);
}

NvResult NvCreateMasterKeyerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvMasterKeyerDesc>(name, descriptor);
}

NvResult NvCreateMasterKeyerEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                   uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvMasterKeyer, CNvMasterKeyerDesc>(name, manager, managerFlag, effect);
}
