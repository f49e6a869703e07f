#include "engine/effects/nv_vr_rotation.h"

#include "engine/effects/nv_described_video_effects.h"
#include "engine/effects/nv_effect_param_reads.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_panorama_view.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <cmath>

namespace {

const char* const kFragmentShader = ":/shaders/VRRotation.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
constexpr int32_t kUniformBytes = 48; // mat3 rotMatrix, three 16-byte columns
// Capability: repeat addressing on textures whose sides are not powers of two.
constexpr int32_t kNpotRepeat = 14;
// Turns this small are left out of the matrix.
constexpr double kNoTurn = 0.00001;

} // namespace

void CNvVRRotationDesc::DefineParams()
{
    DefineFloatParam(NV_VR_ROTATION_PARAM_ANGLE_X, 0, -3600000, 3600000);
    DefineFloatParam(NV_VR_ROTATION_PARAM_ANGLE_Y, 0, -3600000, 3600000);
}

void CNvVRRotation::RotationColumns(double angleX, double angleY, bool bottomUp, float out[12])
{
    CNvMatrix4x4 m;
    // Whole turns are taken off in double first: a float angle of millions of degrees would lose the
    // fraction of a degree that the turn is made of.
    if (std::fabs(angleY) > kNoTurn)
        m.rotate(float(-std::fmod(angleY, 360.0)), 1, 0, 0);
    if (std::fabs(angleX) > kNoTurn)
        m.rotate(float(-std::fmod(angleX, 360.0)), 0, 1, 0);
    const QMatrix3x3 normal = m.normalMatrix();
    for (int col = 0; col < 3; ++col) {
        for (int row = 0; row < 3; ++row) {
            // Mirroring the sphere in y before and after the turn: the entries that mix y with
            // another axis change sign.
            const bool mixesY = (row == 1) != (col == 1);
            out[col * 4 + row] = normal(row, col) * (bottomUp && mixesY ? -1.0f : 1.0f);
        }
        out[col * 4 + 3] = 0;
    }
}

CNvVRRotation::~CNvVRRotation()
{
    DoCleanupRenderer();
}

NvResult CNvVRRotation::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    // The panorama's left and right edges meet: across the width the sampler wraps where it can.
    SZebSamplerDesc desc;
    desc.minFilter = desc.magFilter = 2;
    desc.addressU = NvContextHasFeature(context, kNpotRepeat) ? 1 : 0;
    desc.addressV = 0;
    m_sampler = context->GetCachedSampler(0, desc);
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!m_sampler || !m_uniforms) {
        NvError() << "Failed to create the sampler or the uniform buffer! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvVRRotation::PreparePrograms()
{
    EnsureQuadProgram(m_programs, 0, kVertexShader, kFragmentShader);
}

void CNvVRRotation::DoCleanupRenderer()
{
    NvReleaseRef(m_sampler);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

NvResult CNvVRRotation::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                     INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    // Made without a resource manager there is no full-frame quad to draw with, nor a copy to fall
    // back on: the render is refused and the output left alone.
    if (!ResourceManager()) {
        NvError() << "No resource manager to render with! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    CZebTexture* source = start.source;
    const int variant = start.variant;
    if (!EnsureQuadProgram(m_programs, variant, kVertexShader, kFragmentShader) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);

    float block[12];
    RotationColumns(NvReadFloatParam(settings, NV_VR_ROTATION_PARAM_ANGLE_X, 0.0, -3600000.0, 3600000.0),
                    NvReadFloatParam(settings, NV_VR_ROTATION_PARAM_ANGLE_Y, 0.0, -3600000.0, 3600000.0),
                    source->IsBottomUp(), block);
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, m_sampler)};
    SQuadPass pass;
    pass.pipelines = start.pipelines;
    pass.program = m_programs[variant];
    pass.oriented = source;
    pass.target = output->GetTexture();
    pass.uniforms = m_uniforms;
    pass.block = block;
    pass.blockBytes = sizeof(block);
    pass.bindings = entries;
    pass.bindingCount = 2;
    if (const NvResult drawn = DrawQuadPass(pass); NV_FAILED(drawn))
        return CopyInputAndFail(input, output, drawn);
    return NV_NOERROR;
}

NvResult NvCreateVrRotationDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvVRRotationDesc>(name, descriptor);
}

NvResult NvCreateVRRotationEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                  uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvVRRotation, CNvVRRotationDesc>(name, manager, managerFlag, effect);
}
