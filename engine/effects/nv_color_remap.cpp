/*
 * Draws a colour remap on the GPU from one 256 by 1 table that the host rebuilds for each render.
 * RenderEffect starts the pass, makes sure the program for its variant exists, folds levels and
 * curves into the table, uploads it and draws a quad with the table and the saturation uniform.
 * Parsed curves live in a cache that BuildLookupTable reads and reorders without a lock, so calls
 * on one effect must not overlap. InitRenderer has to succeed first, because the table texture and
 * the uniform buffer are made there.
 */
#include "engine/effects/nv_color_remap.h"

#include "engine/effects/nv_curve_table.h"
#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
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

const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
// Indexed by the pass variant; EnsureProgram asks for the half-float kind of program when the
// variant is 1.
const char* const kFragmentShaders[2] = {":/shaders/ColorRemap.frag.kvc", ":/shaders/ColorRemap16F.frag.kvc"};
constexpr int32_t kUniformBytes = 16; // float saturation, padded to one std140 vector

} // namespace

void CNvColorRemapDesc::DefineParams()
{
    const CNvString identity = QString::fromLatin1(kNvIdentityCurveString);
    DefineStringParam(NV_COLOR_REMAP_PARAM_CURVE_RGB, 0, identity);
    DefineStringParam(NV_COLOR_REMAP_PARAM_CURVE_RED, 0, identity);
    DefineStringParam(NV_COLOR_REMAP_PARAM_CURVE_GREEN, 0, identity);
    DefineStringParam(NV_COLOR_REMAP_PARAM_CURVE_BLUE, 0, identity);
    // Ids step by 400 per group and by 100 inside it, so group 2 (green) takes 1300, 1400, 1500
    // and 1600. BuildLookupTable derives the same ids on its own, so both places must change
    // together.
    for (int32_t group = 0; group < 4; ++group) {
        const int32_t first = NV_COLOR_REMAP_PARAM_MIN_INPUT_RGB + group * 400;
        DefineFloatParam(first, 0, 0, 1);       // min input
        DefineFloatParam(first + 100, 1, 0, 1); // max input
        DefineFloatParam(first + 200, 0, 0, 1); // min output
        DefineFloatParam(first + 300, 1, 0, 1); // max output
    }
    DefineFloatParam(NV_COLOR_REMAP_PARAM_SATURATION, 1, 0, 10);
}

CNvColorRemap::~CNvColorRemap()
{
    // The release has to be called here: once the base destructor runs, a virtual call no longer
    // reaches this class's override.
    DoCleanupRenderer();
}

NvResult CNvColorRemap::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    SZebSamplerDesc nearest;
    m_inputSampler = context->GetCachedSampler(0, nearest);
    m_tableSampler = context->GetCachedSampler(1, nearest);
    m_table = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{256, 1}, 1, 0);
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    // Creation is all or nothing: a single null releases whatever the other calls made.
    if (!m_inputSampler || !m_tableSampler || !m_table || !m_uniforms) {
        NvError() << "Failed to create the samplers, the table or the uniform buffer! video effect="
                  << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvColorRemap::PreparePrograms()
{
    // Builds variant 0 ahead of the first frame; variant 1 waits until a render asks for it.
    EnsureProgram(0);
}

void CNvColorRemap::DoCleanupRenderer()
{
    NvReleaseRef(m_inputSampler);
    NvReleaseRef(m_tableSampler);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_table);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

bool CNvColorRemap::EnsureProgram(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    // A failed build leaves the slot null, so the next call tries again.
    if (!m_programs[variant]) {
        const QByteArray failure =
            QByteArray("Failed to build the program of ") + kFragmentShaders[variant] + "!";
        m_programs[variant] = NvCreateQuadProgram(context, variant == 1, QString::fromLatin1(kVertexShader),
                                                  QString::fromLatin1(kFragmentShaders[variant]), 2,
                                                  failure.constData(), EffectName());
    }
    return m_programs[variant] != nullptr;
}

// A hit is spliced to the back and a miss is appended there, which keeps the least recently used
// text in front. With 16 texts held, a 17th evicts the front one, while the entry being returned
// sits at the back and survives. The reference lasts until its own entry is evicted.
const CNvColorRemap::CurveTable& CNvColorRemap::GetCurveTable(const CNvString& text)
{
    for (auto it = m_curves.begin(); it != m_curves.end(); ++it)
        if (it->first == text) {
            m_curves.splice(m_curves.end(), m_curves, it);
            return m_curves.back().second;
        }
    CurveTable table;
    NvBuildColorRemapCurveTable(text, table.data());
    m_curves.emplace_back(text, table);
    while (int(m_curves.size()) > kCacheCapacity)
        m_curves.pop_front();
    return m_curves.back().second;
}

void CNvColorRemap::BuildLookupTable(INvEffectSettings* settings, uint8_t table[1024])
{
    auto level = [settings](int32_t id, double fallback) {
        return float(NvReadFloatParam(settings, id, fallback, 0.0, 1.0));
    };
    const float a = level(500, 0), b = level(600, 1), c = level(700, 0), d = level(800, 1);
    // Copies: a later lookup may move the cached entries.
    const CurveTable master = GetCurveTable(settings->GetStringParam(NV_COLOR_REMAP_PARAM_CURVE_RGB));
    for (int ch = 0; ch < 3; ++ch) {
        const CurveTable channel =
            GetCurveTable(settings->GetStringParam(NV_COLOR_REMAP_PARAM_CURVE_RED + ch * 100));
        const int32_t first = 900 + ch * 400;
        float slope = 0, intercept = 0;
        NvComposeLevelMaps(a, b, c, d, level(first, 0), level(first + 100, 1), level(first + 200, 0),
                           level(first + 300, 1), &slope, &intercept);
        for (int i = 0; i < 256; ++i) {
            // Slope and intercept belong to a 0 to 1 scale; i already runs to 255, so the
            // intercept alone is scaled. With an all-channel min input of 0.2 and the other levels
            // at their defaults, the slope is 1.25 and the intercept -0.25, so entry 102 becomes
            // 127.5 - 63.75 = 63.75 and rounds to 64.
            float v = float(i) * slope + 255.0f * intercept;
            // Has to come before the integer cast, which is undefined for NaN and for floats
            // outside the int range.
            v = std::isfinite(v) ? std::clamp(v, 0.0f, 255.0f) : 0.0f;
            const int k = std::min(int(v + 0.5f), 255);
            // The master curve's output is the index into the channel's curve, so the two lookups
            // cannot be swapped.
            table[i * 4 + ch] = channel[master[size_t(k)]];
        }
    }
    for (int i = 0; i < 256; ++i)
        table[i * 4 + 3] = 255;
}

NvResult CNvColorRemap::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                     INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    if (!EnsureProgram(variant) || !m_uniforms || !m_table)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    uint8_t table[1024];
    BuildLookupTable(settings, table);
    if (!start.context->UploadTextureImage(m_table, table, 1024, 0, 0, 256, 1, 0, 0)) {
        NvError() << "Failed to upload the lookup table! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    // Four floats fill the 16 bytes of m_uniforms; the last three are padding.
    const float block[4] = {
        float(NvReadFloatParam(settings, NV_COLOR_REMAP_PARAM_SATURATION, 1.0, 0.0, 10.0)), 0, 0, 0};
    const SZebResourceBinding entries[3] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, m_inputSampler),
                                            SZebResourceBinding::InitTexture(2, 3, m_table, m_tableSampler)};
    // The pass points at block and entries in this stack frame, so both must stay alive until
    // DrawQuadPass returns.
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[variant];
    pass.oriented = source;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    pass.block = block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 3;
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateColorRemapEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvColorRemapDesc>(name, descriptor);
}

NvResult NvCreateColorRemapEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvColorRemap, CNvColorRemapDesc>(name, manager, managerFlag, effect);
}
