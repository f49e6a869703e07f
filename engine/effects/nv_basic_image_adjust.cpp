#include "engine/effects/nv_basic_image_adjust.h"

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

namespace {

struct SParamRange
{
    int32_t id;
    double minimum, maximum;
};

// The eight adjustments, each 0 by default.
const SParamRange kAdjustments[8] = {
    {NV_BASIC_IMAGE_ADJUST_PARAM_EXPOSURE, -1, 1},    {NV_BASIC_IMAGE_ADJUST_PARAM_HIGHLIGHT, -1, 1},
    {NV_BASIC_IMAGE_ADJUST_PARAM_SHADOW, -1, 1},      {NV_BASIC_IMAGE_ADJUST_PARAM_BRIGHTNESS, -1, 1},
    {NV_BASIC_IMAGE_ADJUST_PARAM_CONTRAST, -1, 1},    {NV_BASIC_IMAGE_ADJUST_PARAM_BLACKPOINT, -10, 10},
    {NV_BASIC_IMAGE_ADJUST_PARAM_SATURATION, -1, 1}, {NV_BASIC_IMAGE_ADJUST_PARAM_VIBRANCE, -1, 1}};

const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// The passes' vertex stages hand the uniform block's values on flat (a software rasteriser reads a
// block member at every pixel lane by lane); the second pass's also works out the contrast centre
// from the mean frame.
const char* const kFirstPassVertexShader = ":/shaders/BasicImageAdjust1stPass.vert.kvc";
const char* const kSecondPassVertexShader = ":/shaders/BasicImageAdjust2ndPass.vert.kvc";
const char* const kMeanShader = ":/shaders/BasicImageAdjustMean.frag.kvc";
// A mean level whose source divides into whole kMeanFactor × kMeanFactor blocks: texels as they are,
// or each straight colour first limited to 1.
const char* const kMeanBlocksShader = ":/shaders/BasicImageAdjustMeanBlocks.frag.kvc";
const char* const kMeanBlocksLimitedShader = ":/shaders/BasicImageAdjustMeanBlocksLimited.frag.kvc";
// …and each texel's colour as the channel curve's pass would store it, read from that pass's result for
// every (value, alpha) pair.
const char* const kMeanBlocksTableShader = ":/shaders/BasicImageAdjustMeanBlocksTable.frag.kvc";
const char* const kCurveShader = ":/shaders/BasicImageAdjustCurve.frag.kvc";
// The curve's pass of an 8-bit picture into an 8-bit target, read from that pass's result for every
// (value, alpha) pair.
const char* const kPairsCurveShader = ":/shaders/BasicImageAdjustCurvePairs.frag.kvc";
// The program that draws the second pass's linear table.
const char* const kTableShader = ":/shaders/BasicImageAdjustLinearTable.frag.kvc";
// std140 sizes: the first pass's floats; five floats and three vec4 from the eighth float on; two vec2
// and a float.
const int32_t kUniformBytes[3] = {int32_t(CNvBasicImageAdjust::kFirstPassBlockFloats * sizeof(float)),
                                  int32_t(CNvBasicImageAdjust::kSecondPassBlockFloats * sizeof(float)), 32};
// The shaders run a step only when its value's magnitude exceeds this.
constexpr float kStepThreshold = 0.001f;
// A mean level's colour limit that limits nothing a frame can hold.
constexpr float kNoColourLimit = 1e30f;

QString PassShader(int pass, int mask, bool general, bool halfFloat)
{
    if (general && pass == 0)
        return QStringLiteral(":/shaders/BasicImageAdjust1stPassGeneral.frag.kvc");
    // The second pass's vibrance below -0.5 (mask bit 8) keeps pow() in programs of its own, as the
    // general drawing does; half floats' programs scale by a tenth and ten as constants (…Hdr).
    if (pass == 1)
        return QStringLiteral(":/shaders/BasicImageAdjust2ndPass%1%2%3.frag.kvc")
            .arg(general ? 7 : mask & 7)
            .arg(general || (mask & 8) ? QStringLiteral("Pow") : QString())
            .arg(halfFloat ? QStringLiteral("Hdr") : QString());
    // Half floats' first-pass programs are their own: the storage is a constant there, so 8-bit
    // pictures' programs hold none of half floats' scalings, and half floats' highlight growth above
    // 0 keeps pow() (its exponent reaches e^10; 8-bit pictures' polynomial is close up to e).
    return QStringLiteral(":/shaders/BasicImageAdjust1stPass%1%2.frag.kvc")
        .arg(mask)
        .arg(halfFloat ? QStringLiteral("Hdr") : QString());
}

// A parameter in its declared range, NaN as 0: project files and scripts can carry anything.
float ReadAdjustment(INvEffectSettings* settings, const SParamRange& p)
{
    return float(NvReadFloatParam(settings, p.id, 0.0, p.minimum, p.maximum));
}

} // namespace

void CNvBasicImageAdjustDesc::DefineParams()
{
    for (const SParamRange& p : kAdjustments)
        DefineFloatParam(p.id, 0, p.minimum, p.maximum);
    DefineBoolParam(NV_BASIC_IMAGE_ADJUST_PARAM_VIDEO_MODE, false);
}

CNvBasicImageAdjust::~CNvBasicImageAdjust()
{
    DoCleanupRenderer();
}

std::vector<std::pair<int32_t, int32_t>> CNvBasicImageAdjust::MeanLevelSizes(int32_t width, int32_t height)
{
    std::vector<std::pair<int32_t, int32_t>> sizes;
    while (width >= 2 || height >= 2) {
        width = (width + kMeanFactor - 1) / kMeanFactor;
        height = (height + kMeanFactor - 1) / kMeanFactor;
        sizes.emplace_back(width, height);
    }
    return sizes;
}

bool CNvBasicImageAdjust::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings,
                                        INvEffectContext*, int32_t, int32_t* inputIndex)
{
    if (!settings)
        return false;
    for (const SParamRange& p : kAdjustments)
        if (std::fabs(ReadAdjustment(settings, p)) > 0.00001f)
            return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvBasicImageAdjust::InitRenderer()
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
    for (int i = 0; i < 3; ++i)
        m_uniforms[i] = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes[i]);
    if (!m_nearest[0] || !m_nearest[1] || !m_uniforms[0] || !m_uniforms[1] || !m_uniforms[2]) {
        NvError() << "Failed to create the samplers or uniform buffers! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvBasicImageAdjust::PreparePrograms()
{
    // The programs of a pass depend on the settings: only the mean's are known beforehand.
    Program(2, 0, 1);
    Program(3, 0, 1);
    Program(3, 1, 1);
}

void CNvBasicImageAdjust::DoCleanupRenderer()
{
    for (auto& s : m_nearest)
        NvReleaseRef(s);
    for (auto& b : m_uniforms)
        NvReleaseRef(b);
    for (auto& program : m_firstPrograms)
        for (auto& p : program)
            NvReleaseRef(p);
    for (auto& program : m_secondPrograms)
        for (auto& p : program)
            NvReleaseRef(p);
    for (auto& p : m_meanPrograms)
        NvReleaseRef(p);
    for (auto& p : m_meanBlockPrograms)
        NvReleaseRef(p);
    NvReleaseRef(m_curveProgram);
    NvReleaseRef(m_pairsCurveProgram);
    for (auto& p : m_tablePrograms)
        NvReleaseRef(p);
    NvReleaseRef(m_tableDrawProgram);
    NvReleaseRef(m_linearTable);
    NvReleaseRef(m_pairs);
    NvReleaseRef(m_curvedPairs);
    m_linearTableDrawn = false;
    m_curvedPairsDrawn = false;
    NvReleaseRef(m_curve);
    m_curveFilled = false;
}

int CNvBasicImageAdjust::FirstPassSteps(const float adjust[8])
{
    // Highlight, shadow, brightness, exposure, black point: parameters 200, 300, 400, 100, 600. The
    // first four are signed: their negative side is bits 5 … 8.
    const int order[5] = {1, 2, 3, 0, 5};
    int mask = 0;
    for (int bit = 0; bit < 5; ++bit)
        if (std::fabs(adjust[order[bit]]) > kStepThreshold) {
            mask |= 1 << bit;
            if (bit < 4 && adjust[order[bit]] < 0)
                mask |= 1 << (bit + 5);
        }
    return mask;
}

int CNvBasicImageAdjust::SecondPassSteps(const float adjust[8])
{
    // Contrast, saturation, vibrance: parameters 500, 700, 800.
    const int order[3] = {4, 6, 7};
    int mask = 0;
    for (int bit = 0; bit < 3; ++bit)
        if (std::fabs(adjust[order[bit]]) > kStepThreshold)
            mask |= 1 << bit;
    return mask;
}

std::vector<float> CNvBasicImageAdjust::ChannelCurve(float exposure, float brightness, float blackpoint)
{
    // The shaders' arithmetic (BasicImageAdjust1stPass) in doubles.
    const auto decode = [](double x) {
        return std::clamp(x < 0.04045 ? x * 25.0 / 323.0 : std::pow((200.0 * x + 11.0) / 211.0, 2.4), 0.0, 1.0);
    };
    const auto encode = [](double x) {
        return std::clamp(x < 0.0031308 ? x * 323.0 / 25.0 : (211.0 * std::pow(x, 1.0 / 2.4) - 11.0) / 200.0, 0.0,
                          1.0);
    };
    const double b = brightness, e = exposure, k = blackpoint;
    const bool useBrightness = std::fabs(brightness) > kStepThreshold;
    const bool useExposure = std::fabs(exposure) > kStepThreshold;
    const bool useBlackpoint = std::fabs(blackpoint) > kStepThreshold;
    std::vector<float> curve(kCurvePoints);
    for (int i = 0; i < kCurvePoints; ++i) {
        double c = decode(double(i) / (kCurvePoints - 1));
        if (useBrightness) {
            const double m = std::clamp(1.0 - c, 0.0, 1.0);
            c = b >= 0.0 ? 1.0 - std::pow(m, b + 1.0) + 0.85 * m * b * (1.0 - m * m) / ((b + 1.0) * (b + 1.0))
                         : c; // the negative side depends on the other channels: never drawn as a curve
            c = std::clamp(c, 0.0, 1.0);
        }
        if (useExposure)
            c = std::clamp(e <= 0.0 ? c * (1.0 + 0.6 * e) : 1.0 - std::pow(1.0 - c, std::exp(1.3 * e)), 0.0, 1.0);
        if (useBlackpoint)
            c = std::clamp(c - (1.0 - c) * k * 0.055, 0.0, 1.0);
        curve[size_t(i)] = float(encode(c));
    }
    return curve;
}

void CNvBasicImageAdjust::PowerPolynomial(double exponent, double range, int root, float coefficients[12],
                                          double low)
{
    // The interpolant of range^e v^(root e) at the 9 Chebyshev nodes of low … 1, solved for its monomial
    // coefficients (Gaussian elimination with partial pivoting; the system is small and well within
    // double precision).
    constexpr int kTerms = 9;
    double a[kTerms][kTerms + 1];
    const double scale = std::pow(range, exponent);
    for (int i = 0; i < kTerms; ++i) {
        const double s =
            low + (1.0 - low) * (0.5 + 0.5 * std::cos((2.0 * i + 1.0) * std::acos(-1.0) / (2.0 * kTerms)));
        double power = 1.0;
        for (int k = 0; k < kTerms; ++k, power *= s)
            a[i][k] = power;
        a[i][kTerms] = scale * std::pow(s, root * exponent);
    }
    for (int col = 0; col < kTerms; ++col) {
        int pivot = col;
        for (int row = col + 1; row < kTerms; ++row)
            if (std::fabs(a[row][col]) > std::fabs(a[pivot][col]))
                pivot = row;
        std::swap(a[col], a[pivot]);
        for (int row = 0; row < kTerms; ++row) {
            if (row == col)
                continue;
            const double f = a[row][col] / a[col][col];
            for (int k = col; k <= kTerms; ++k)
                a[row][k] -= f * a[col][k];
        }
    }
    for (int k = 0; k < kTerms; ++k)
        coefficients[k] = float(a[k][kTerms] / a[k][k]);
    coefficients[9] = float(1.0 / range);
    coefficients[10] = 0.0f;
    coefficients[11] = 0.0f;
}

void CNvBasicImageAdjust::FirstPassBlock(const float adjust[8], bool halfFloat,
                                         float block[kFirstPassBlockFloats])
{
    // The highlight and shadow as their curves see them: half floats' highlight scaled (ten times a
    // positive value, 2.5 times a negative one), a positive shadow at 0.6.
    const double h = halfFloat ? adjust[1] * (adjust[1] > 0 ? 10.0 : 2.5) : adjust[1];
    const double s = adjust[2] > 0 ? 0.6 * adjust[2] : adjust[2];
    const double highlightAmount = 0.55 + 0.45 * std::exp(-h * h / 0.75);
    const float values[12] = {adjust[0],
                              adjust[1],
                              adjust[2],
                              adjust[3],
                              adjust[5],
                              halfFloat ? 1.0f : 0.0f,
                              float(3.0 - 2.0 * highlightAmount),
                              float(0.5 + 0.5 * h * h),
                              float(std::exp(h)),
                              float(1.0 + 0.3 * h),
                              float(std::exp(2.0 * s)),
                              float(std::exp(1.3 * double(adjust[0])))};
    std::copy(values, values + 12, block);
    // The shadow's growth power of 1 - c (within 0 … 1 wherever it is used) and the brightness's
    // power 1 - b below 0 of a colour its curve sees at up to ten times 1 in half floats.
    PowerPolynomial(std::exp(2.0 * std::max(s, 0.0)), 1.0, 2, block + 12);
    PowerPolynomial(1.0 - std::min(double(adjust[3]), 0.0), halfFloat ? 10.0 : 1.0, 4, block + 24);
    // The highlight's power below 0 of colours from 0.4 up, the only ones whose result it reaches;
    // above 0, its growth power exp(h) of 1 - c (within 0 … 1) in 8-bit pictures (half floats' programs
    // keep pow(): exp(10 h) is too wide a range of exponents).
    if (h < 0.0)
        PowerPolynomial(3.0 - 2.0 * highlightAmount, 1.0, 1, block + 36, 0.4);
    else
        PowerPolynomial(halfFloat ? 1.0 : std::exp(h), 1.0, 2, block + 36);
    // The same power below 0 of the grey, which spans 0 … 1 (exponents 1 … 1.9).
    PowerPolynomial(h < 0.0 ? 3.0 - 2.0 * highlightAmount : 1.0, 1.0, 2, block + 48);
}

void CNvBasicImageAdjust::SecondPassBlock(const float adjust[8], bool videoMode, float hdrFlag,
                                          float block[kSecondPassBlockFloats])
{
    const float values[8] = {adjust[4], adjust[6], adjust[7], videoMode ? 1.0f : 0.0f, hdrFlag, 0.0f, 0.0f, 0.0f};
    std::copy(values, values + 8, block);
    // The vibrance's power 1 + v of 1 - S, in fourth roots; below 0.5 (v < -0.5) the programs keep
    // pow() and this is not read.
    PowerPolynomial(std::max(1.0 + double(adjust[7]), 1.0 + double(kVibrancePolynomialLow)), 1.0, 4, block + 8);
}

CZebGraphicsPipelineState* CNvBasicImageAdjust::Program(int pass, int mask, int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context || variant < 0 || variant > 2)
        return nullptr;
    const bool general = mask == kGeneralMask;
    const int blockProgram = mask & 2 ? 2 : mask & 1;
    CZebGraphicsPipelineState** slot =
        pass == 0 ? &m_firstPrograms[general ? kFirstPassMasks : mask & (kFirstPassMasks - 1)][variant]
        : pass == 1
            ? &m_secondPrograms[general ? kSecondPassMasks - 1 : mask & (kSecondPassMasks - 1)][variant]
        : pass == 2 ? &m_meanPrograms[variant == 0 ? 0 : 1]
                    : &m_meanBlockPrograms[blockProgram];
    if (!*slot) {
        const char* const blockShaders[3] = {kMeanBlocksShader, kMeanBlocksLimitedShader,
                                             kMeanBlocksTableShader};
        const QString fragment = pass == 2   ? QString::fromLatin1(kMeanShader)
                                 : pass == 3 ? QString::fromLatin1(blockShaders[blockProgram])
                                             : PassShader(pass, mask, general, variant == 1);
        const QByteArray failure = "Failed to build the program of " + fragment.toLatin1() + '!';
        const char* vertex = pass == 0 ? kFirstPassVertexShader : pass == 1 ? kSecondPassVertexShader : kVertexShader;
        *slot = NvCreateQuadProgram(context, variant != 0, QString::fromLatin1(vertex), fragment, 2,
                                    failure.constData(), EffectName());
        m_programBuilds += *slot ? 1 : 0;
    }
    return *slot;
}

CZebGraphicsPipelineState* CNvBasicImageAdjust::TableProgram(int mask)
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebGraphicsPipelineState*& slot = m_tablePrograms[mask & (kSecondPassMasks - 1)];
    if (context && !slot) {
        const QString fragment = QStringLiteral(":/shaders/BasicImageAdjust2ndPass%1%2Table.frag.kvc")
                                     .arg(mask & 7)
                                     .arg(mask & 8 ? QStringLiteral("Pow") : QString());
        const QByteArray failure = "Failed to build the program of " + fragment.toLatin1() + '!';
        slot = NvCreateQuadProgram(context, false, QString::fromLatin1(kSecondPassVertexShader), fragment, 2,
                                   failure.constData(), EffectName());
        m_programBuilds += slot ? 1 : 0;
    }
    return slot;
}

CZebBuffer* CNvBasicImageAdjust::IdentityQuad()
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    return pipelines ? pipelines->GetCopyTexture2D(0).quads[NV_QUAD_IDENTITY] : nullptr;
}

CZebTexture* CNvBasicImageAdjust::CurvedPairs(float exposure, float brightness, float blackpoint)
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebBuffer* quad = IdentityQuad();
    if (!context || !quad)
        return nullptr;
    const float key[3] = {exposure, brightness, blackpoint};
    if (m_curvedPairsDrawn && std::equal(key, key + 3, m_curvedPairsFor))
        return m_curvedPairs;
    m_curvedPairsDrawn = false;
    const SZebSize size{kTableSize, kTableSize};
    if (!m_pairs) {
        std::vector<uint8_t> pairs(size_t(kTableSize) * kTableSize * 4);
        for (int alpha = 0; alpha < kTableSize; ++alpha)
            for (int value = 0; value < kTableSize; ++value) {
                uint8_t* texel = &pairs[(size_t(alpha) * kTableSize + size_t(value)) * 4];
                texel[0] = texel[1] = texel[2] = uint8_t(value);
                texel[3] = uint8_t(alpha);
            }
        m_pairs = context->CreateTexture(ZEB_FORMAT_RGBA8, size, 1, 0);
        if (!m_pairs || !context->UploadTextureImage(m_pairs, pairs.data(), kTableSize * 4, 0, 0, kTableSize,
                                                     kTableSize, 0, 0)) {
            NvError() << "Failed to make the picture of every value and alpha! video effect=" << EffectName();
            NvReleaseRef(m_pairs);
            return nullptr;
        }
    }
    if (!m_curvedPairs)
        m_curvedPairs = context->CreateTexture(ZEB_FORMAT_RGBA8, size, 1, ZEB_TEXTURE_USAGE_RENDER_TARGET);
    if (!m_curvedPairs) {
        NvError() << "Failed to create the picture of every value and alpha after the curve! video effect="
                  << EffectName();
        return nullptr;
    }
    CZebGraphicsPipelineState* curveProgram = CurveProgram();
    if (!curveProgram || !FillCurve(exposure, brightness, blackpoint))
        return nullptr;
    // The pairs as the first pass stores them: the curve's own pass into 8 bits, so that reading the
    // input through them draws what that pass draws.
    const SZebResourceBinding curveEntries[2] = {
        SZebResourceBinding::InitTexture(1, 3, m_pairs, m_nearest[0]),
        SZebResourceBinding::InitTexture(2, 3, m_curve, m_nearest[1])};
    if (!DrawQuad(m_curvedPairs, curveProgram, quad, curveEntries, 2, "the curve's pairs"))
        return nullptr;
    std::copy(key, key + 3, m_curvedPairsFor);
    m_curvedPairsDrawn = true;
    return m_curvedPairs;
}

CZebTexture* CNvBasicImageAdjust::LinearTable(float exposure, float brightness, float blackpoint,
                                              CZebTexture* curvedPairs)
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebBuffer* quad = IdentityQuad();
    if (!context || !quad || !curvedPairs)
        return nullptr;
    const float key[3] = {exposure, brightness, blackpoint};
    if (m_linearTableDrawn && std::equal(key, key + 3, m_linearTableFor))
        return m_linearTable;
    m_linearTableDrawn = false;
    if (!m_linearTable)
        m_linearTable = context->CreateTexture(ZEB_FORMAT_RGBA32F, SZebSize{kTableSize, kTableSize}, 1,
                                               ZEB_TEXTURE_USAGE_RENDER_TARGET);
    if (!m_linearTable) {
        NvError() << "Failed to create the linear table! video effect=" << EffectName();
        return nullptr;
    }
    if (!m_tableDrawProgram) {
        const QByteArray failure = QByteArray("Failed to build the program of ") + kTableShader + '!';
        m_tableDrawProgram =
            NvCreateQuadProgramFor(context, ZEB_FORMAT_RGBA32F, QString::fromLatin1(kSecondPassVertexShader),
                                   QString::fromLatin1(kTableShader), 2, failure.constData(), EffectName());
        m_programBuilds += m_tableDrawProgram ? 1 : 0;
    }
    if (!m_tableDrawProgram)
        return nullptr;
    // Each texel of the curve's pairs decoded. The vertex stage reads the second pass's block and a
    // mean texture; neither reaches the table.
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms[1]),
        SZebResourceBinding::InitTexture(1, 3, curvedPairs, m_nearest[0]),
        SZebResourceBinding::InitTexture(2, 3, curvedPairs, m_nearest[1])};
    if (!DrawQuad(m_linearTable, m_tableDrawProgram, quad, entries, 3, "the linear table"))
        return nullptr;
    std::copy(key, key + 3, m_linearTableFor);
    m_linearTableDrawn = true;
    return m_linearTable;
}

bool CNvBasicImageAdjust::DrawQuad(CZebTexture* target, CZebGraphicsPipelineState* program, CZebBuffer* vertices,
                                   const SZebResourceBinding* bindings, int32_t bindingCount, const char* what)
{
    SNvGpuPassDesc pass;
    pass.target = target;
    pass.pipeline = program;
    pass.vertices = vertices;
    pass.bindings = bindings;
    pass.bindingCount = bindingCount;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for " << what << "! video effect=" << EffectName();
        return false;
    }
    return true;
}

CZebGraphicsPipelineState* CNvBasicImageAdjust::PictureProgram(CZebGraphicsPipelineState*& slot,
                                                               const char* fragmentShader)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (context && !slot) {
        slot = NvCreateQuadProgram(context, false, QString::fromLatin1(kVertexShader),
                                   QString::fromLatin1(fragmentShader), 2,
                                   (QByteArray("Failed to build the program of ") + fragmentShader + '!').constData(),
                                   EffectName());
        m_programBuilds += slot ? 1 : 0;
    }
    return slot;
}

CZebGraphicsPipelineState* CNvBasicImageAdjust::CurveProgram()
{
    return PictureProgram(m_curveProgram, kCurveShader);
}

CZebGraphicsPipelineState* CNvBasicImageAdjust::PairsCurveProgram()
{
    return PictureProgram(m_pairsCurveProgram, kPairsCurveShader);
}

bool CNvBasicImageAdjust::FillCurve(float exposure, float brightness, float blackpoint)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_curve) {
        m_curve = context->CreateTexture(ZEB_FORMAT_RGBA32F, SZebSize{kCurvePoints, 1}, 1, 0);
        m_curveFilled = false;
        if (!m_curve) {
            NvError() << "Failed to create the channel curve's texture! video effect=" << EffectName();
            return false;
        }
    }
    const float key[3] = {exposure, brightness, blackpoint};
    if (m_curveFilled && std::equal(key, key + 3, m_curveFor))
        return true;
    // Each texel: its point's value and the step to the next one (none after the last).
    const std::vector<float> points = ChannelCurve(exposure, brightness, blackpoint);
    std::vector<float> texels(size_t(kCurvePoints) * 4, 0.0f);
    for (int i = 0; i < kCurvePoints; ++i) {
        texels[size_t(i) * 4] = points[size_t(i)];
        if (i + 1 < kCurvePoints)
            texels[size_t(i) * 4 + 1] = points[size_t(i) + 1] - points[size_t(i)];
    }
    if (!context->UploadTextureImage(m_curve, texels.data(), kCurvePoints * 4 * int32_t(sizeof(float)), 0, 0,
                                     kCurvePoints, 1, 0, 0)) {
        NvError() << "Failed to upload the channel curve! video effect=" << EffectName();
        m_curveFilled = false;
        return false;
    }
    std::copy(key, key + 3, m_curveFor);
    m_curveFilled = true;
    return true;
}

NvResult CNvBasicImageAdjust::ReduceToMean(INvVideoFrame* frame, CZebBuffer* firstQuad, float colourLimit,
                                           CNvComPtr<INvVideoFrame>* mean, CZebTexture* curvedPairs)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CZebBuffer* ownQuad = IdentityQuad();
    // The levels are half floats whatever the frame: an 8-bit level would round the mean to an
    // 8-bit step at every level, and the contrast centre with it.
    CZebGraphicsPipelineState* program = Program(2, 0, 1);
    if (!ownQuad || !firstQuad || !program)
        return NV_E_FAIL;
    CNvComPtr<INvVideoFrame> level(frame);
    const SZebSize size = frame->GetTexture()->Size();
    for (const auto& next : MeanLevelSizes(size.width, size.height)) {
        CNvComPtr<INvVideoFrame> target;
        const NvResult allocated =
            NvAllocateIntermediate(manager, frame, target.ReleaseAndGetAddressOf(), next.first, next.second,
                                   NV_PIXFMT_GPU_RGBA16F);
        if (NV_FAILED(allocated) || !target || !target->GetTexture()) {
            NvError() << "Failed to allocate a level of the picture's mean (" << next.first << "x" << next.second
                      << ")! video effect=" << EffectName();
            return NV_E_FAIL;
        }
        const SZebSize from = level->GetTexture()->Size();
        const bool firstLevel = level.Get() == frame;
        // A source of whole blocks (the first level of 1080p, 720p, 4K) takes the plain block average,
        // by the program that limits the colour when this level must.
        const bool wholeBlocks = from.width == next.first * kMeanFactor && from.height == next.second * kMeanFactor;
        const bool limited = firstLevel && colourLimit < kNoColourLimit;
        // Only whole blocks have a program that reads through the curve's pairs.
        const bool throughTable = firstLevel && curvedPairs;
        const int blockProgram = throughTable ? 2 : limited ? 1 : 0;
        CZebGraphicsPipelineState* levelProgram = wholeBlocks    ? Program(3, blockProgram, 1)
                                                  : throughTable ? nullptr
                                                                 : program;
        if (!levelProgram)
            return NV_E_FAIL;
        const float block[5] = {float(from.width), float(from.height), float(from.width) / float(next.first),
                                float(from.height) / float(next.second), firstLevel ? colourLimit : kNoColourLimit};
        if (!NvWriteGpuBufferAt(m_uniforms[2], 0, block, sizeof(block))) {
            NvError() << "Failed to map the uniform buffer of the mean! video effect=" << EffectName();
            return NV_E_FAIL;
        }
        const SZebResourceBinding entries[3] = {
            SZebResourceBinding::InitBuffer(0, 3, m_uniforms[2]),
            SZebResourceBinding::InitTexture(1, 3, level->GetTexture(), m_nearest[0]),
            SZebResourceBinding::InitTexture(4, 3, curvedPairs, m_nearest[1])};
        if (!DrawQuad(target->GetTexture(), levelProgram, firstLevel ? firstQuad : ownQuad, entries,
                      throughTable ? 3 : 2, "a level of the picture's mean"))
            return NV_E_FAIL;
        level = target;
    }
    *mean = level;
    return NV_NOERROR;
}

NvResult CNvBasicImageAdjust::MeanFrame(INvVideoFrame* frame, INvVideoFrame** mean)
{
    if (!frame || !mean || !frame->GetTexture())
        return NV_E_NULL_POINTER;
    *mean = nullptr;
    NvResult ready = NV_NOERROR;
    if (!EnsureRendererReady(&ready))
        return ready;
    CZebBuffer* quad = IdentityQuad();
    CNvComPtr<INvVideoFrame> result;
    const NvResult r = ReduceToMean(frame, quad, kNoColourLimit, &result);
    if (NV_SUCCEEDED(r))
        *mean = result.Detach();
    return r;
}

NvResult CNvBasicImageAdjust::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                           INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    m_passesDrawn = 0;
    m_meanReduced = false;
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = start.pipelines;
    CZebTexture* source = start.source;
    // Half floats of SDR colour take the 8-bit scaling (variant 2): the HDR programs would scale
    // them by a tenth.
    const int variant = start.variant == 1 && IsSdrHalfFloatGpuFrame(output) ? 2 : start.variant;
    m_hdrFlag = variant == 1 ? 1.0f : 0.0f;
    float adjust[8];
    for (int i = 0; i < 8; ++i)
        adjust[i] = ReadAdjustment(settings, kAdjustments[i]);
    const bool videoMode = settings->GetBoolParam(NV_BASIC_IMAGE_ADJUST_PARAM_VIDEO_MODE);

    // Which passes can change the picture, and with which programs. The second pass without a step
    // stores each texel of the first pass's result again as it is, so the first pass draws into the
    // output. The first pass without a step stores each texel of an 8-bit picture again as it is,
    // its straight colour limited to 1 (to its alpha when premultiplied): the second pass reads the
    // input, and the mean's first level limits the colour as the first pass would have. (Half-float
    // pictures, or an 8-bit output of another input, are stored anew by the first pass.)
    const int firstSteps = m_general ? kGeneralMask : FirstPassSteps(adjust);
    const int secondSteps = m_general ? kGeneralMask : SecondPassSteps(adjust);
    // The vibrance's power is a polynomial close from -0.5 up; below, its programs keep pow().
    const int secondProgramMask = secondSteps | ((secondSteps & 4) && adjust[7] < kVibrancePolynomialLow ? 8 : 0);
    const bool eightBit = variant == 0 && input->GetPixelFormat() == NV_PIXFMT_GPU_RGBA8;
    const bool drawSecond = m_general || secondSteps != 0;
    const bool drawFirst = m_general || firstSteps != 0 || !drawSecond || !eightBit;
    const bool needMean = m_general || (drawSecond && (secondSteps & 1) && !videoMode);
    // Steps that each map a channel by itself (no highlight, shadow or darkening brightness) on an
    // 8-bit picture: the first pass is one curve of the straight colour.
    const bool curve = drawFirst && !m_general && variant == 0 && (firstSteps & (1 | 2 | 128)) == 0;
    // That curve and a second pass: one drawing, the second pass reading the input through the table
    // of the curve's 8-bit result decoded (no intermediate frame, no pass that only stores the curve's
    // result), when it reads no mean or the picture divides into whole blocks: then the mean's first
    // level reads the input through the curve's pass's 8-bit result for every (value, alpha) pair, the
    // picture the table is decoded from (each colour as the curve's pass stores it: an 8-bit texture,
    // which a software rasteriser reads inline, where it calls a function for each read of a float
    // texture).
    // The table holds 8-bit inputs only: another input (half floats into an 8-bit output) takes the
    // curve's pass.
    const SZebSize inputSize = source->Size();
    const bool wholeBlocks = inputSize.width % kMeanFactor == 0 && inputSize.height % kMeanFactor == 0;
    const bool fused = m_tables && curve && eightBit && drawSecond && (!needMean || wholeBlocks);
    const bool firstPassDrawn = drawFirst && !fused;
    // The curve's pass itself, of an 8-bit picture into an 8-bit target, reads each channel from the
    // curve's pairs: what that pass stores for every (value, alpha) pair.
    const bool pairsCurve = m_tables && curve && eightBit && firstPassDrawn;
    m_curveDrawn = false;
    CZebGraphicsPipelineState* firstProgram = !firstPassDrawn ? nullptr
                                              : pairsCurve    ? PairsCurveProgram()
                                              : curve         ? CurveProgram()
                                                              : Program(0, firstSteps, variant);
    CZebGraphicsPipelineState* secondProgram = !drawSecond ? nullptr
                                               : fused     ? TableProgram(secondProgramMask)
                                                           : Program(1, secondProgramMask, variant);
    CZebGraphicsPipelineState* meanProgram = needMean ? Program(2, 0, 1) : nullptr;
    if ((firstPassDrawn && !firstProgram) || (drawSecond && !secondProgram) || (needMean && !meanProgram) ||
        !pipelines || !m_uniforms[0] || !m_uniforms[1] || !m_uniforms[2])
        return CopyInputAndFail(input, output, NV_E_FAIL);

    // The first pass's result: the output itself when it is the last pass.
    CNvComPtr<INvVideoFrame> intermediate;
    if (firstPassDrawn && drawSecond) {
        const NvResult allocated = NvAllocateIntermediate(manager, output, intermediate.ReleaseAndGetAddressOf());
        if (NV_FAILED(allocated) || !intermediate) {
            NvError() << "Failed to allocate an intermediate frame! video effect=" << EffectName();
            return CopyInputAndFail(input, output, NV_FAILED(allocated) ? allocated : NV_E_FAIL);
        }
    }
    CZebBuffer* inputQuad =
        pipelines->GetCopyTexture2D(0).quads[CNvCommonPipelines::QuadFor(source, false, false)];
    if (!inputQuad) {
        NvError() << "No common pipelines! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }

    // The curve's own pass reads the curve texture; the routes through the curve's pairs draw them
    // from it (FillCurve) when the curve changes.
    if (curve && firstPassDrawn && !pairsCurve && !FillCurve(adjust[0], adjust[3], adjust[5]))
        return CopyInputAndFail(input, output, NV_E_FAIL);
    // The curve's pairs and the linear table decoded from them before any pass: the picture of pairs
    // is uploaded once, and they are drawn only when the curve changes.
    CZebTexture* curvedPairs = fused || pairsCurve ? CurvedPairs(adjust[0], adjust[3], adjust[5]) : nullptr;
    if ((fused || pairsCurve) && !curvedPairs)
        return CopyInputAndFail(input, output, NV_E_FAIL);
    CZebTexture* table = fused ? LinearTable(adjust[0], adjust[3], adjust[5], curvedPairs) : nullptr;
    if (fused && !table)
        return CopyInputAndFail(input, output, NV_E_FAIL);
    // First pass: exposure, highlight, shadow, brightness, black point, in the block's order; its
    // values come from the curve texture, or from the uniform block.
    const auto encodeFirstPass = [&](const SZebResourceBinding (&entries)[2]) {
        if (!DrawQuad(drawSecond ? intermediate->GetTexture() : output->GetTexture(), firstProgram, inputQuad,
                      entries, 2, "the first pass"))
            return false;
        ++m_passesDrawn;
        return true;
    };
    if (curve && firstPassDrawn) {
        const SZebResourceBinding entries[2] = {
            SZebResourceBinding::InitTexture(1, 3, source, m_nearest[0]),
            SZebResourceBinding::InitTexture(2, 3, pairsCurve ? curvedPairs : m_curve, m_nearest[1])};
        if (!encodeFirstPass(entries))
            return CopyInputAndFail(input, output, NV_E_FAIL);
        m_curveDrawn = true;
    } else if (firstPassDrawn) {
        float first[kFirstPassBlockFloats];
        FirstPassBlock(adjust, variant == 1, first);
        if (!NvWriteGpuBufferAt(m_uniforms[0], 0, first, sizeof(first))) {
            NvError() << "Failed to map the uniform buffer of the first pass! video effect=" << EffectName();
            return CopyInputAndFail(input, output, NV_E_FAIL);
        }
        const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms[0]),
                                                SZebResourceBinding::InitTexture(1, 3, source, m_nearest[0])};
        if (!encodeFirstPass(entries))
            return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    if (!drawSecond)
        return NV_NOERROR;

    // What the second pass reads: the first pass's result, or the input drawn with its own quad.
    INvVideoFrame* firstResult = firstPassDrawn ? intermediate.Get() : input;
    const SNvCopyTexture2DPipeline& copy = pipelines->GetCopyTexture2D(0);
    CZebBuffer* firstResultQuad =
        firstPassDrawn ? copy.quads[CNvCommonPipelines::QuadFor(intermediate->GetTexture(), false, false)]
                       : inputQuad;

    // The second pass pivots its contrast about the mean; without it there is nothing to draw. A
    // pass that does not read the mean is given its first texture in its place.
    CNvComPtr<INvVideoFrame> mean;
    if (needMean) {
        const float colourLimit = firstPassDrawn || fused ? kNoColourLimit : 1.0f;
        if (NV_FAILED(
                ReduceToMean(firstResult, firstResultQuad, colourLimit, &mean, fused ? curvedPairs : nullptr)))
            return CopyInputAndFail(input, output, NV_E_FAIL);
        m_meanReduced = true;
    }
    CZebTexture* meanTexture = mean ? mean->GetTexture() : firstResult->GetTexture();

    float second[kSecondPassBlockFloats];
    SecondPassBlock(adjust, videoMode, m_hdrFlag, second);
    if (!NvWriteGpuBufferAt(m_uniforms[1], 0, second, sizeof(second))) {
        NvError() << "Failed to map the uniform buffer of the second pass! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    const SZebResourceBinding secondEntries[4] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms[1]),
        SZebResourceBinding::InitTexture(1, 3, firstResult->GetTexture(), m_nearest[0]),
        SZebResourceBinding::InitTexture(2, 3, meanTexture, m_nearest[1]),
        SZebResourceBinding::InitTexture(4, 3, table, m_nearest[1])};
    if (!DrawQuad(output->GetTexture(), secondProgram, firstResultQuad, secondEntries, fused ? 4 : 3,
                  "the second pass"))
        return CopyInputAndFail(input, output, NV_E_FAIL);
    ++m_passesDrawn;
    m_curveDrawn = m_curveDrawn || fused;
    return NV_NOERROR;
}

NvResult NvCreateBasicImageAdjustDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvBasicImageAdjustDesc>(name, descriptor);
}

NvResult NvCreateBasicImageAdjust(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvBasicImageAdjust, CNvBasicImageAdjustDesc>(name, manager, managerFlag,
                                                                                    effect);
}
