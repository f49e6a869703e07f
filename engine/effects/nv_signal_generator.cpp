/*
 * Draws the input picture on a grid mesh and hands the vertex program the numbers of a travelling
 * sine wave. InitRenderer builds the mesh and the sampler up front, while EnsurePipeline makes the
 * program and the uniform buffer on the first render that needs them. RenderEffect then turns the
 * settings and the current time into a uniform block and encodes a single draw. IsPassThrough
 * filters out settings that give no wave, including the tiny periods that RenderEffect would
 * divide by. Once the pass has started, a failure copies the input to the output and still returns
 * an error.
 */
#include "engine/effects/nv_signal_generator.h"

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <cmath>
#include <vector>

namespace {

const char* const kVertexShader = ":/shaders/SignalGenerator.vert.kvc";
const char* const kFragmentShader = ":/shaders/CopyTexture2DCommon.frag.kvc";
// std140: mat3 texCoordMatrix (48), then frequency, time, amplitude, amplitudeThresh, repeat,
// horizontal: 72 bytes.
constexpr int32_t kUniformBytes = 80;
// 201 vertices on a side leave 200 cells between them, the same 200 that kIndexCount is written
// with; the two must change together.
constexpr int32_t kCells = CNvSignalGenerator::kGridVertices - 1;

// Reads a parameter with 0 as its lower bound. The default maximum repeats the 1000000 of
// DefineParams; the angle passes its own 360.
double Param(INvEffectSettings* s, int32_t id, double defaultValue, double maximum = 1000000.0)
{
    return NvReadFloatParam(s, id, defaultValue, 0.0, maximum);
}

} // namespace

// The defaults and bounds here are repeated where IsPassThrough and RenderEffect read the
// parameters, so a change has to be made in both places.
void CNvSignalGeneratorDesc::DefineParams()
{
    DefineFloatParam(NV_SIGNAL_GENERATOR_PARAM_START_TIME, 0, 0, 1000000);
    DefineFloatParam(NV_SIGNAL_GENERATOR_PARAM_PERIOD, 0.5, 0, 1000000);
    DefineFloatParam(NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE, 0.025, 0, 1000000);
    DefineFloatParam(NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE_THRESH, 0, 0, 1000000);
    DefineBoolParam(NV_SIGNAL_GENERATOR_PARAM_REPEAT, true);
    DefineFloatParam(NV_SIGNAL_GENERATOR_PARAM_ANGLE, 90, 0, 360);
}

// A virtual call from a destructor resolves to this class's own DoCleanupRenderer, so it releases
// exactly the members declared here.
CNvSignalGenerator::~CNvSignalGenerator()
{
    DoCleanupRenderer();
}

bool CNvSignalGenerator::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings, INvEffectContext*,
                                       int32_t, int32_t* inputIndex)
{
    if (!settings)
        return false;
    const double period = Param(settings, NV_SIGNAL_GENERATOR_PARAM_PERIOD, 0.5);
    const double amplitude = Param(settings, NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE, 0.025);
    const double threshold = Param(settings, NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE_THRESH, 0);
    // There is a wave to draw when period and amplitude are above 1e-5 and the threshold lies
    // below the amplitude. With the default amplitude of 0.025, a threshold of 0.025 already makes
    // the effect a pass-through of input 0.
    if (std::fabs(period) > 1e-5 && std::fabs(amplitude) > 1e-5 && threshold < amplitude)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvSignalGenerator::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    // Rows and columns both have n vertices, and vertex (a, b) sits at index a * n + b; the index
    // and vertex loops must agree on this order.
    constexpr int32_t n = kGridVertices;
    if (!m_indices) {
        std::vector<uint16_t> indices;
        indices.reserve(size_t(kIndexCount));
        for (int32_t a = 0; a < kCells; ++a)
            for (int32_t b = 0; b < kCells; ++b) {
                // Two triangles per cell that share the edge from c + 1 to c + n. The first cell
                // gives 0, 1, 201 and 1, 202, 201. The largest index is 201 * 201 - 1 = 40400,
                // which still fits the 16-bit indices.
                const int32_t c = a * n + b;
                for (int32_t i : {c, c + 1, c + n, c + 1, c + n + 1, c + n})
                    indices.push_back(uint16_t(i));
            }
        m_indices = context->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_DYNAMIC, kIndexCount * 2);
        // A buffer whose upload failed is given up, so that the check at the end of the method
        // treats it like one that could not be created.
        if (m_indices && !NvWriteGpuBufferAt(m_indices, 0, indices.data(), kIndexCount * 2))
            NvReleaseRef(m_indices);
    }
    if (!m_vertices) {
        std::vector<float> vertices;
        vertices.reserve(size_t(n * n * 4));
        for (int32_t a = 0; a < n; ++a)
            for (int32_t b = 0; b < n; ++b) {
                // 0.005 is 1 / 200, one cell, so u and v run from 0 to 1 and the factor is tied to
                // kGridVertices. Row 0 lies at y = 1 with texture coordinate 1, row 200 at y = -1
                // with texture coordinate 0.
                const float v = float(a) * 0.005f, u = float(b) * 0.005f;
                vertices.insert(vertices.end(), {2 * u - 1, 1 - 2 * v, u, 1 - v});
            }
        m_vertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, n * n * 16);
        if (m_vertices && !NvWriteGpuBufferAt(m_vertices, 0, vertices.data(), n * n * 16))
            NvReleaseRef(m_vertices);
    }
    if (!m_indices || !m_vertices || !CachedSampler(&m_repeat, 0, 2, 1)) {
        NvError() << "Failed to create the mesh or the sampler! video effect=" << EffectName();
        // Drops whatever was created before the failure, so a later init starts from nothing.
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvSignalGenerator::DoCleanupRenderer()
{
    NvReleaseRef(m_repeat);
    NvReleaseRef(m_vertices);
    NvReleaseRef(m_indices);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_pipelines)
        NvReleaseRef(p);
}

// Builds what is absent for the variant and keeps the rest. A program or buffer that failed to
// build stays null and is tried again at the next render.
bool CNvSignalGenerator::EnsurePipeline(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_pipelines[variant]) {
        // Two floats at byte 0 (position) and two at byte 8 (texture coordinate), matching the
        // 16-byte vertices written by InitRenderer.
        static const SNvProgramAttribute kLayout[2] = {{2, 0}, {2, 8}};
        SNvProgramDesc desc;
        desc.vertexShader = QString::fromLatin1(kVertexShader);
        desc.fragmentShader = QString::fromLatin1(kFragmentShader);
        desc.attributes = kLayout;
        desc.attributeCount = 2;
        desc.topology = 0;
        m_pipelines[variant] = NvCreateEffectProgram(
            context, variant == 1, desc, "Failed to build the program of :/shaders/SignalGenerator.vert.kvc!",
            EffectName());
    }
    if (m_pipelines[variant] && !m_uniforms)
        m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    return m_pipelines[variant] && m_uniforms;
}

NvResult CNvSignalGenerator::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                          INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    SPassStart start;
    // Has to come first: it fills in the source texture and the variant that the rest of the
    // method uses.
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    if (!EnsurePipeline(start.variant))
        return CopyInputAndFail(input, output, NV_E_FAIL);

    int64_t now = 0, begin = 0, end = 0;
    settings->GetTimes(&now, &begin, &end);
    // The inner division is an integer one and drops the remainder. With now = 2500400 and a start
    // time of 500, it gives 2500, then 2000, then a time of 2.0.
    float time = float((double(now / 1000) - Param(settings, NV_SIGNAL_GENERATOR_PARAM_START_TIME, 0)) / 1000.0);
    // The fraction is cut off and just the quarter turns are told apart: 0 is horizontal, 180
    // horizontal with time reversed, 270 not horizontal with time reversed. Angles such as 45 act
    // like 90, not horizontal with time running forward.
    const int32_t angle = int32_t(Param(settings, NV_SIGNAL_GENERATOR_PARAM_ANGLE, 90, 360));
    float horizontal = 0;
    if (angle == 0 || angle == 180)
        horizontal = 1;
    if (angle == 180 || angle == 270)
        time = -time;
    float block[18] = {};
    // A bottom-up input is read as it is; a top-down one through the vertical flip.
    NvWriteTexCoordMatrix(!start.source->IsBottomUp(), block);
    // In std140 a mat3 takes three columns of four floats, so the scalars start at element 12. The
    // frequency is the inverse of the period: 0.5 gives 2.
    block[12] = float(1.0 / Param(settings, NV_SIGNAL_GENERATOR_PARAM_PERIOD, 0.5));
    block[13] = time;
    block[14] = float(Param(settings, NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE, 0.025));
    block[15] = float(Param(settings, NV_SIGNAL_GENERATOR_PARAM_AMPLITUDE_THRESH, 0));
    block[16] = settings->GetBoolParam(NV_SIGNAL_GENERATOR_PARAM_REPEAT) ? 1.0f : 0.0f;
    block[17] = horizontal;
    if (!NvWriteGpuBufferAt(m_uniforms, 0, block, sizeof(block))) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitTexture(0, 3, start.source, m_repeat),
                                            SZebResourceBinding::InitBuffer(1, 3, m_uniforms)};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_pipelines[start.variant];
    pass.vertices = m_vertices;
    pass.indices = m_indices;
    pass.indexCount = kIndexCount;
    pass.bindings = entries;
    pass.bindingCount = 2;
    // The displaced mesh leaves margins: they are transparent black, not what the frame held.
    pass.loadAction = ZEB_LOAD_CLEAR;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    return NV_NOERROR;
}

NvResult NvCreateSignalGeneratorDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvSignalGeneratorDesc>(name, descriptor);
}

NvResult NvCreateSignalGenerator(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                 uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvSignalGenerator, CNvSignalGeneratorDesc>(name, manager, managerFlag,
                                                                                  effect);
}
