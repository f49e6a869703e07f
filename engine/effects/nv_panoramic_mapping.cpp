/*
 * Draws one quad over the output with two textures, a block of uniforms and four vertices carrying
 * two sets of coordinates. The samplers and buffers are made once when the renderer starts, while
 * the shader program exists per variant and is built when first asked for. Each render takes its
 * variant from StartPass, refills the vertex buffer from the context's corners, turns the
 * parameters into a rotation matrix and a few factors, writes them to the uniform buffer and
 * encodes a single pass. Once StartPass has succeeded, a failure on the way hands the panorama to
 * CopyInputAndFail and returns an error.
 */
#include "engine/effects/nv_panoramic_mapping.h"

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QMatrix4x4>
#include <QString>

#include <cmath>
#include <cstring>

namespace {

const char* const kVertexShader = ":/shaders/PanoramicMapping.vert.kvc";
const char* const kFragmentShader = ":/shaders/PanoramicMapping.frag.kvc";
// The block of the Part plus one float telling that the flat image is stored top row first.
constexpr int32_t kUniformBytes = 112;
constexpr int kVertexFloats = 6; // position, texture coordinate, panorama coordinate
// Four corners of six 4-byte floats: 4 × 6 × 4 = 96 bytes, the size of the array RenderEffect
// writes.
constexpr int32_t kVertexBytes = 4 * kVertexFloats * 4;
constexpr float kDegrees = 0.017453292f;

// The fallbacks and ranges given by the callers repeat those in DefineParams, so a change to one
// has to be made in both places.
double Param(INvEffectSettings* settings, int32_t id, double fallback, double minimum, double maximum)
{
    return NvReadFloatParam(settings, id, fallback, minimum, maximum);
}

} // namespace

// The defaults cover the whole panorama and turn nothing: a polar angle of 90 and an azimuth of
// 180 both become rotations of 0 degrees in RenderEffect, and with a roll of 0 the matrix is the
// identity.
void CNvPanoramicMappingDesc::DefineParams()
{
    DefineFloatParam(NV_PANORAMIC_MAPPING_PARAM_MIN_X, 0, 0, 1);
    DefineFloatParam(NV_PANORAMIC_MAPPING_PARAM_MIN_Y, 0, 0, 1);
    DefineFloatParam(NV_PANORAMIC_MAPPING_PARAM_MAX_X, 1, 0, 1);
    DefineFloatParam(NV_PANORAMIC_MAPPING_PARAM_MAX_Y, 1, 0, 1);
    DefineFloatParam(NV_PANORAMIC_MAPPING_PARAM_POLAR_ANGLE, 90, 0, 180);
    DefineFloatParam(NV_PANORAMIC_MAPPING_PARAM_AZIMUTH, 180, -180, 180);
    DefineFloatParam(NV_PANORAMIC_MAPPING_PARAM_POLAR_RANGE, 30, 0, 179);
    DefineFloatParam(NV_PANORAMIC_MAPPING_PARAM_ORTHO_RANGE, 30, 0, 3600000);
    DefineFloatParam(NV_PANORAMIC_MAPPING_PARAM_SCALE_X, 1, -1000, 1000);
    DefineFloatParam(NV_PANORAMIC_MAPPING_PARAM_SCALE_Y, 1, -1000, 1000);
    DefineFloatParam(NV_PANORAMIC_MAPPING_PARAM_ROLL, 0, -3600000, 3600000);
}

CNvPanoramicMapping::~CNvPanoramicMapping()
{
    // A virtual call made from a destructor runs this class's own version, so exactly the members
    // declared here are released.
    DoCleanupRenderer();
}

NvResult CNvPanoramicMapping::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_NO_RENDER_CONTEXT;
    SZebSamplerDesc nearest;
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    // The panorama is read with the nearest sampler; the flat image, which the sphere mapping
    // resamples, is read with the linear one.
    m_nearest = context->GetCachedSampler(0, nearest);
    m_linear = context->GetCachedSampler(0, linear);
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    m_vertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kVertexBytes);
    // The four are checked together, so some may exist when another failed; the cleanup then gets
    // null pointers among the real ones.
    if (!m_nearest || !m_linear || !m_uniforms || !m_vertices) {
        NvError() << "Failed to create the samplers or the buffers! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvPanoramicMapping::PreparePrograms()
{
    // Only variant 0 is built ahead; variant 1 waits for the first render that needs it.
    EnsureProgram(0);
}

// This can run twice, after a failed InitRenderer and again from the destructor, so the pointers
// must be null once released. EnsureProgram also takes a null slot as the sign to build.
void CNvPanoramicMapping::DoCleanupRenderer()
{
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_vertices);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

// Builds the program on first use and keeps it for later renders. The variant indexes a
// two-element array, so it must be 0 or 1. A build that yields null leaves the slot empty and is
// tried again at the next call.
bool CNvPanoramicMapping::EnsureProgram(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_programs[variant]) {
        // Three pairs of floats at byte offsets 0, 8 and 16 within a stride of 24. They mirror
        // v[0] to v[5] in RenderEffect, so both change together.
        static const SNvProgramAttribute attributes[3] = {{2, 0}, {2, 8}, {2, 16}};
        SNvProgramDesc program;
        program.vertexShader = QString::fromLatin1(kVertexShader);
        program.fragmentShader = QString::fromLatin1(kFragmentShader);
        program.stride = kVertexFloats * 4;
        program.attributes = attributes;
        program.attributeCount = 3;
        m_programs[variant] = NvCreateEffectProgram(
            context, variant == 1, program,
            "Failed to build the program of :/shaders/PanoramicMapping.frag.kvc!", EffectName());
    }
    return m_programs[variant] != nullptr;
}

NvResult CNvPanoramicMapping::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                           INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* panorama = inputs[0];
    INvVideoFrame* map = inputs[1];
    SPassStart start;
    if (const NvResult started = StartPass(panorama, output, &start); NV_FAILED(started))
        return started;
    // StartPass was given only the panorama and the output, so the flat image's texture needs its
    // own check.
    CZebTexture* mapTexture = map->GetTexture();
    if (!mapTexture) {
        NvError() << "A frame has no texture! video effect=" << EffectName();
        return CopyInputAndFail(panorama, output, NV_E_FAIL);
    }
    const int variant = start.variant;
    if (!EnsureProgram(variant) || !m_uniforms || !m_vertices)
        return CopyInputAndFail(panorama, output, NV_E_FAIL);

    // Corners as the context places them; texture coordinates by the panorama's storage order. The
    // panorama coordinates run up the frame (the north pole at the top) whatever the flat image's
    // storage order: the shader reads an image stored top row first the other way up instead, so
    // its orientation never mirrors the sphere.
    const float tPanorama = start.source->IsBottomUp() ? 1.0f : 0.0f;
    const float tMap = 1.0f;
    float vertices[4 * kVertexFloats];
    for (int c = 0; c < 4; ++c) {
        float xy[2];
        start.context->GetQuadCorner(c, xy);
        // The side is read from the sign of the position, so the coordinates stay right in
        // whatever order the context hands out the corners.
        const bool right = xy[0] > 0, top = xy[1] > 0;
        float* v = vertices + c * kVertexFloats;
        v[0] = xy[0];
        v[1] = xy[1];
        v[2] = right ? 1.0f : 0.0f;
        // A panorama stored bottom row first gets t = 1 at the top corners and 0 at the bottom
        // ones; one stored top row first gets 0 and 1. The panorama coordinate in v[5] is 1 at the
        // top in both cases.
        v[3] = top ? tPanorama : 1.0f - tPanorama;
        v[4] = right ? 1.0f : 0.0f;
        v[5] = top ? tMap : 1.0f - tMap;
    }
    if (!NvWriteGpuBuffer(m_vertices, vertices, sizeof(vertices))) {
        NvError() << "Failed to map the vertex buffer! video effect=" << EffectName();
        return CopyInputAndFail(panorama, output, NV_E_FAIL);
    }

    QMatrix4x4 normalization;
    // QMatrix4x4::rotate multiplies on the right, so for a column vector the azimuth turn about y
    // acts first and this turn about x second. A polar angle of 60 gives −30 degrees here, and an
    // azimuth of 90 gives 90 degrees below.
    normalization.rotate(float(Param(settings, NV_PANORAMIC_MAPPING_PARAM_POLAR_ANGLE, 90, 0, 180) - 90.0), 1,
                         0, 0);
    normalization.rotate(float(180.0 - Param(settings, NV_PANORAMIC_MAPPING_PARAM_AZIMUTH, 180, -180, 180)),
                         0, 1, 0);
    const double roll = Param(settings, NV_PANORAMIC_MAPPING_PARAM_ROLL, 0, -3600000, 3600000);
    if (std::fabs(roll) > 0.001) {
        QMatrix4x4 r;
        r.rotate(float(-roll), 0, 0, 1);
        // Multiplying from the left makes the roll act after the other two turns; the order
        // matters because rotations do not commute.
        normalization = r * normalization;
    }
    float gainPanorama = 1, gainMap = 1;
    // Only variant 1 applies the HDR gain, and separately per input: an RGBA16F frame keeps 1
    // while a frame in another format is multiplied, so mixed inputs each get their own factor.
    if (variant == 1) {
        const float gain = settings->GetHdrGain();
        gainPanorama = panorama->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? 1.0f : gain;
        gainMap = map->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? 1.0f : gain;
    }
    const double polar = Param(settings, NV_PANORAMIC_MAPPING_PARAM_POLAR_RANGE, 30, 0, 179);
    const double ortho = Param(settings, NV_PANORAMIC_MAPPING_PARAM_ORTHO_RANGE, 30, 0, 3600000);
    const double scaleX = Param(settings, NV_PANORAMIC_MAPPING_PARAM_SCALE_X, 1, -1000, 1000);
    const double scaleY = Param(settings, NV_PANORAMIC_MAPPING_PARAM_SCALE_Y, 1, -1000, 1000);
    // The 28 floats are the matrix (0–15), the rectangle (16–19), the inverse scales (20–21), the
    // two ranges in radians (22–23), the gains (24–25) and the storage order (26). The last one
    // stays zero.
    float block[kUniformBytes / 4] = {};
    // constData gives the matrix column by column; read row by row it would be the transpose,
    // which for a rotation is the opposite turn.
    std::memcpy(block, normalization.constData(), 16 * sizeof(float));
    block[16] = float(Param(settings, NV_PANORAMIC_MAPPING_PARAM_MIN_X, 0, 0, 1));
    block[17] = float(Param(settings, NV_PANORAMIC_MAPPING_PARAM_MIN_Y, 0, 0, 1));
    block[18] = float(Param(settings, NV_PANORAMIC_MAPPING_PARAM_MAX_X, 1, 0, 1));
    block[19] = float(Param(settings, NV_PANORAMIC_MAPPING_PARAM_MAX_Y, 1, 0, 1));
    if (polar == 0 || ortho == 0 || scaleX == 0 || scaleY == 0) {
        // An image without extent or scale would be divided by zero: nothing of it is mapped, and
        // an empty rectangle passes the panorama through.
        block[16] = block[17] = 2.0f;
        // With a minimum of 2 above a maximum of −1 no coordinate can lie between them.
        block[18] = block[19] = -1.0f;
        block[20] = block[21] = 1.0f;
        block[22] = block[23] = 1.0f;
    } else {
        // Inverses are stored so that a scale of 2 becomes 0.5; negative scales are allowed and
        // keep their sign. A range of 30 degrees becomes about 0.524 radians.
        block[20] = float(1.0 / scaleX);
        block[21] = float(1.0 / scaleY);
        block[22] = float(polar) * kDegrees;
        block[23] = float(ortho) * kDegrees;
    }
    block[24] = gainPanorama;
    block[25] = gainMap;
    block[26] = mapTexture->IsBottomUp() ? 0.0f : 1.0f;
    if (!NvWriteGpuBuffer(m_uniforms, block, kUniformBytes)) {
        NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
        return CopyInputAndFail(panorama, output, NV_E_FAIL);
    }
    const SZebResourceBinding entries[3] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, start.source, m_nearest),
                                            SZebResourceBinding::InitTexture(2, 3, mapTexture, m_linear)};
    // The pass points at the bindings on the stack, so it has to be encoded before this method
    // returns.
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = m_programs[variant];
    pass.vertices = m_vertices;
    pass.bindings = entries;
    pass.bindingCount = 3;
    if (NV_FAILED(NvEncodeGpuPass(pass))) {
        NvError() << "No command buffer for the draw! video effect=" << EffectName();
        return CopyInputAndFail(panorama, output, NV_E_FAIL);
    }
    return NV_NOERROR;
}

NvResult NvCreatePanoramicMappingEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvPanoramicMappingDesc>(name, descriptor);
}

// Pairs the renderer with its descriptor class, the same one the descriptor factory above uses.
NvResult NvCreatePanoramicMappingEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                        uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvPanoramicMapping, CNvPanoramicMappingDesc>(name, manager,
                                                                                    managerFlag, effect);
}
