/*
 * Draws a ring mesh over a copy of the input, shading it from the frame and a blurred half-size
 * version of it. Landmarks() decides whether there is a usable face; without one both
 * IsPassThrough and RenderEffect fall back to the unchanged input. Otherwise CombinedMatrix
 * projects the landmarks, the "gaussian blur" sub-effect fills a temporary frame, the input is
 * copied to the output, and the ring is drawn on top. Programs and mesh buffers are built on first
 * use and kept until DoCleanupRenderer.
 */
#include "engine/effects/nv_local_highlight.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_outer_glow.h"
#include "engine/effects/nv_param_clamp.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_storyboard3d_fake_face_landmarks.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_graphics_render_target.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>
#include <QVector3D>

#include <algorithm>
#include <cmath>

namespace {

// texCoordMatrix (three padded columns), mixIntensity, blurCoordMatrix.
constexpr int32_t kUniformBytes = 112;
// 20 vertices of three floats, 240 bytes in all; the stride in Program() and the vertices array in
// RenderEffect must agree with it.
constexpr int32_t kVertexBytes = CNvLocalHighlightEffect::kRingVertices * 12;
constexpr int32_t kIndexBytes = CNvLocalHighlightEffect::kRingIndices * 2;
constexpr int32_t kBlurRadiusParam = 100;

// Position in this table is the mesh vertex number: 0 to 11 form the outer contour, 12 to 19 the
// inner one. The last entry, 103, is why Landmarks() asks for 104 points.
const int32_t kRingLandmarks[CNvLocalHighlightEffect::kRingVertices] = {
    84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 102, 103};
// 0 on the vertex where the two outer halves meet, -1 on the rest of the outer contour, +1 inside.
const float kRingRegions[CNvLocalHighlightEffect::kRingVertices] = {0,  -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                                    -1, -1, 1,  1,  1,  1,  1,  1,  1,  1};
// Twenty triangles close the band between the contours: the first ten run from vertex 0 through 1
// to 6, the other ten from 0 through 11 back to 6. Neighbours such as (1, 13, 2) and (13, 2, 14)
// wind in opposite directions, so back-face culling would drop part of the ring.
const uint16_t kRingIndexTable[CNvLocalHighlightEffect::kRingIndices] = {
    0,  1,  12, 12, 1,  13, 1,  13, 2,  13, 2, 14, 2,  14, 3,  14, 3,  15, 3,  15,
    4,  15, 4,  5,  15, 5,  16, 5,  16, 6,  0, 11, 12, 12, 11, 19, 11, 19, 10, 19,
    10, 18, 10, 18, 9,  18, 9,  17, 9,  17, 8, 17, 8,  7,  17, 7,  16, 7,  16, 6};

// Column-major mat3 in std140 (columns padded to vec4): the identity, or (u, v) → (u, 1 − v).
void WriteOrientation(float* columns, bool flip)
{
    // Each group of four is one column, its last value padding. In the flipped matrix the third
    // column adds 1 after the second negates v, so v = 0.25 becomes 0.75.
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const float flipped[12] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 1, 1, 0};
    std::copy(flip ? flipped : identity, (flip ? flipped : identity) + 12, columns);
}

} // namespace

void CNvLocalHighlightEffectDesc::CreateParamObject(int32_t id, CNvFxArbitraryData** object)
{
    // For other ids *object is left untouched, so the caller has to initialise it. The id tested
    // is the object id, not the id of the landmarks parameter.
    if (!object || id != NV_LOCAL_HIGHLIGHT_LANDMARKS_OBJECT)
        return;
    *object = new CNvStoryboard3DFakeFaceLandmarks();
}

void CNvLocalHighlightEffectDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    // RenderEffect later fetches this sub-effect by the name "gaussian blur".
    NvAppendGaussianBlurSubEffect(names);
}

void CNvLocalHighlightEffectDesc::DefineParams()
{
    DefineFloatParam(NV_LOCAL_HIGHLIGHT_PARAM_STRENGTH, 0.5, 0, 1);
    DefineFloatParam(NV_LOCAL_HIGHLIGHT_PARAM_FIELD_OF_VIEW, 20.4079, 1, 175);
    // The landmarks default to null, so the effect passes its input through until a list is set.
    DefineObjectParam(NV_LOCAL_HIGHLIGHT_PARAM_LANDMARKS, nullptr);
    DefineBoolParam(NV_LOCAL_HIGHLIGHT_PARAM_FLAG, false);
    DefineFloatArrayParam(NV_LOCAL_HIGHLIGHT_PARAM_MODEL_MATRIX);
}

const int32_t* CNvLocalHighlightEffect::RingLandmarks()
{
    return kRingLandmarks;
}

const float* CNvLocalHighlightEffect::RingRegions()
{
    return kRingRegions;
}

const uint16_t* CNvLocalHighlightEffect::RingIndices()
{
    return kRingIndexTable;
}

// Returns a borrowed pointer: the reference obtained from the settings is given back before
// returning. An object of another type fails the cast and counts as no landmarks.
CNvStoryboard3DFakeFaceLandmarks* CNvLocalHighlightEffect::Landmarks(INvEffectSettings* settings)
{
    if (!settings)
        return nullptr;
    CNvFxArbitraryData* object = nullptr;
    settings->GetObjectParam(NV_LOCAL_HIGHLIGHT_PARAM_LANDMARKS, &object);
    auto* landmarks = dynamic_cast<CNvStoryboard3DFakeFaceLandmarks*>(object);
    // The settings keep their own reference for as long as the caller uses the list.
    if (object)
        object->Release();
    // points is a flat array of x, y, z values, so 104 landmarks need at least 312 entries.
    if (!landmarks || landmarks->points.size() < kLandmarkCount * 3)
        return nullptr;
    return landmarks;
}

QMatrix4x4 CNvLocalHighlightEffect::CombinedMatrix(INvEffectSettings* settings, int32_t width, int32_t height)
{
    QMatrix4x4 model;
    // The model stays the identity unless exactly 16 values are present and the read succeeds.
    if (settings && settings->GetFloatArrayCount(NV_LOCAL_HIGHLIGHT_PARAM_MODEL_MATRIX) == 16) {
        float values[16];
        if (settings->GetFloatArrayRange(NV_LOCAL_HIGHLIGHT_PARAM_MODEL_MATRIX, 0, 16, values))
            std::copy(values, values + 16, model.data()); // column-major, as stored
    }
    // The angle is in degrees and is kept within 1 to 175, short of 180, where the tangent of the
    // half angle has no finite value.
    const float fieldOfView =
        float(NvClampedFloatParam(settings, NV_LOCAL_HIGHLIGHT_PARAM_FIELD_OF_VIEW, 1, 175));
    QMatrix4x4 projection;
    // A height of 0 is treated as 1 to avoid dividing by zero.
    projection.perspective(fieldOfView, float(width) / float(std::max(height, 1)), 0.1f, 100000.0f);
    QMatrix4x4 view;
    // The camera sits at the origin looking along -z with y up, which works out as the identity,
    // so the model matrix alone places the face in front of it.
    view.lookAt(QVector3D(0, 0, 0), QVector3D(0, 0, -1), QVector3D(0, 1, 0));
    return (projection * view) * model;
}

CNvLocalHighlightEffect::~CNvLocalHighlightEffect()
{
    // Inside a destructor the virtual call resolves to this class's own version. It may follow an
    // earlier cleanup, so it depends on NvReleaseRef clearing the pointers it is given.
    DoCleanupRenderer();
}

bool CNvLocalHighlightEffect::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings,
                                            INvEffectContext*, int32_t, int32_t* inputIndex)
{
    // Without a usable landmark list there is no ring to draw.
    if (Landmarks(settings))
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvLocalHighlightEffect::InitRenderer()
{
    // The base goes first, and its failure is returned before anything is created here.
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    const SZebSamplerDesc nearest;
    m_nearest = context->GetCachedSampler(0, nearest);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_linear = context->GetCachedSampler(1, linear);
    // A partial set is released again, so a failed initialisation leaves none of these objects
    // behind.
    if (!m_uniforms || !m_nearest || !m_linear) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvLocalHighlightEffect::PreparePrograms()
{
    // Only the RGBA8 program is built ahead; the RGBA16F one waits for the first output in that
    // format.
    Program(0);
}

void CNvLocalHighlightEffect::DoCleanupRenderer()
{
    for (auto& p : m_programs)
        NvReleaseRef(p);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_vertices);
    NvReleaseRef(m_indices);
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
}

// Returns the cached pipeline for RGBA8 (0) or RGBA16F (1), building it on first request. The
// member keeps the reference, so callers must not release the result. A failed build is not
// remembered, and the next call tries again.
CZebGraphicsPipelineState* CNvLocalHighlightEffect::Program(int formatIndex)
{
    if (formatIndex < 0 || formatIndex > 1)
        return nullptr;
    // A reference to the array slot, so that assigning or releasing p below updates the cache
    // itself.
    CZebGraphicsPipelineState*& p = m_programs[formatIndex];
    if (p)
        return p;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return nullptr;
    SZebRenderTargetFormat format;
    format.InitSingle(formatIndex == 1 ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8, -1, -1, 0);
    SZebGraphicsPipelineDesc desc;
    desc.Init(format);
    const bool loaded = desc.LoadVertexAndFragment(QStringLiteral(":/shaders/LocalHighlight.vert.kvc"),
                                                   QStringLiteral(":/shaders/LocalHighlight.frag.kvc"));
    if (!loaded) {
        NvError() << "Failed to load the local highlight shaders! video effect=" << EffectName();
        return nullptr;
    }
    // 12-byte vertices: the clip-space position and the region value; a triangle list.
    SZebVertexLayout layout;
    // The stride of 12 covers three floats. The region value is the third, hence its offset of 8
    // in the next line.
    const SZebVertexBufferLayout buffer{12, 0, 1};
    const SZebVertexAttribute attributes[2] = {{1, 0, 0, 0, -1}, {0, 8, 0, 1, -1}};
    layout.SetBuffers(&buffer, &buffer + 1);
    layout.SetAttributes(attributes, attributes + 2);
    desc.SetVertexLayout(layout);
    desc.topology = 0;
    p = context->CreateGraphicsPipelineState(desc);
    // An invalid pipeline is dropped at once; otherwise the cache would hand it out on later
    // calls.
    if (p && !p->IsValid())
        NvReleaseRef(p);
    return p;
}

// Common exit for failures once a landmark list is known: it logs the reason, puts the input into
// the output and still reports NV_E_FAIL.
NvResult CNvLocalHighlightEffect::FailWithCopy(INvVideoFrame* input, INvVideoFrame* output,
                                               const char* reason)
{
    NvError() << reason << " video effect=" << EffectName();
    NvCopyGpuVideoFrame(input, output, ResourceManager());
    return NV_E_FAIL;
}

NvResult CNvLocalHighlightEffect::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                               INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    INvVideoEffectResourceManager* manager = ResourceManager();
    // Rendered directly without a usable face (fewer than 104 points would be read out of bounds):
    // the identity the pass-through promises.
    CNvComPtr<CNvStoryboard3DFakeFaceLandmarks> landmarks(Landmarks(settings));
    if (!landmarks) {
        NvCopyGpuVideoFrame(input, output, manager);
        return NV_NOERROR;
    }
    SNvImagePosition outPos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    output->GetImagePosition(&outPos);
    output->GetPixelAspectRatio(&par);
    output->GetProxyScale(&proxy);
    // The pipeline has to match the format of the output it draws into, so the output frame picks
    // it and the input does not.
    const int formatIndex = output->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F ? 1 : 0;
    CZebGraphicsPipelineState* program = Program(formatIndex);
    CZebContext* context = CZebContext::GetCurrent();
    if (!program || !context || !m_uniforms || !input->GetTexture() || !output->GetTexture())
        return FailWithCopy(input, output, "The local highlight program cannot be built!");

    // The projected ring and the face's half width in clip units.
    const QMatrix4x4 combined = CombinedMatrix(settings, outPos.width, outPos.height);
    auto point = [&landmarks](int i) {
        const float* p = landmarks->points.constData() + 3 * i;
        return QVector3D(p[0], p[1], p[2]);
    };
    // Measured with the uncorrected matrix, so the blur radius does not depend on the graphics
    // backend's clip space.
    const float halfWidth = (combined.map(point(32)).x() - combined.map(point(0)).x()) * 0.5f;
    QMatrix4x4 meshMatrix = combined;
    // The correction is multiplied from the left, so it acts after the projection.
    if (!context->GetClipSpaceCorrection().isIdentity())
        meshMatrix = context->GetClipSpaceCorrection() * combined;
    float vertices[kRingVertices][3];
    for (int j = 0; j < kRingVertices; ++j) {
        // Mapping a QVector3D already divides by w, so x and y are final clip positions. Depth is
        // dropped, and its slot in the vertex carries the region value.
        const QVector3D v = meshMatrix.map(point(kRingLandmarks[j]));
        vertices[j][0] = v.x();
        vertices[j][1] = v.y();
        vertices[j][2] = kRingRegions[j];
    }

    CNvComPtr<INvVideoFrameAllocator> allocator;
    if (!manager || NV_FAILED(manager->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf())) ||
        !allocator)
        return FailWithCopy(input, output, "No GPU frame allocator!");
    // The blur runs at half size in 8 bits whatever the output's format.
    const SNvImagePosition blurPos = {std::max(1, outPos.width >> 1), std::max(1, outPos.height >> 1), 0, 0};
    CNvComPtr<INvVideoFrame> blur;
    if (NV_FAILED(allocator->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &blurPos, &par, &proxy, 0,
                                                blur.ReleaseAndGetAddressOf())) ||
        !blur || !blur->GetTexture())
        return FailWithCopy(input, output, "Failed to allocate the local highlight blur frame!");

    CNvComPtr<INvUnknown> object;
    GetNamedObject("gaussian blur", object.ReleaseAndGetAddressOf());
    CNvComPtr<INvVideoEffect> gaussian;
    if (object)
        object->QueryInterface(IID_INvVideoEffect,
                               reinterpret_cast<void**>(gaussian.ReleaseAndGetAddressOf()));
    CNvComPtr<INvEffectSettings> blurSettings;
    if (gaussian)
        gaussian->CreateEffectSettings(blurSettings.ReleaseAndGetAddressOf());
    bool blurred = false;
    if (gaussian && blurSettings) {
        // The radius grows with the square of the projected face width: landmarks 0 and 32 at x =
        // -0.25 and 0.25 give a half width of 0.25 and a radius of 4, while twice that width gives
        // 16. Squaring also removes the sign, so a mirrored face gets the same radius.
        blurSettings->SetFloatParam(kBlurRadiusParam, double(halfWidth * halfWidth) * 64.0);
        INvVideoFrame* subInputs[1] = {input};
        blurred = NV_SUCCEEDED(gaussian->Render(subInputs, 1, blur.Get(), blurSettings.Get(), nullptr, 0));
    }
    // Reached when the sub-effect or its settings are missing as well as when its render fails;
    // none of these fails the highlight.
    if (!blurred) {
        // The spots are then found against an unblurred copy, never against stale pixels.
        NvWarning() << "No gaussian blur for the local highlight; an unblurred copy stands in. video effect="
                    << EffectName();
        NvCopyGpuVideoFrame(input, blur.Get(), manager);
    }

    // This must come before the pass, which loads the target's existing content and draws only the
    // ring over it.
    NvCopyGpuVideoFrame(input, output, manager);

    // 28 floats fill the 112-byte block: the input's matrix at 0, the strength at 12, the blur's
    // matrix at 16. Floats 13 to 15 are padding that aligns the second matrix to 16 bytes.
    float block[28] = {};
    WriteOrientation(block, !input->GetTexture()->IsBottomUp());
    block[12] = float(NvClampedFloatParam(settings, NV_LOCAL_HIGHLIGHT_PARAM_STRENGTH, 0, 1));
    // The blur frame has its own row order, which may differ from the input's, so its flip is
    // decided separately.
    WriteOrientation(block + 16, !blur->GetTexture()->IsBottomUp());
    // Both mesh buffers are created by the first render that gets this far and reused afterwards.
    // Their sizes never change, so each frame only uploads new content.
    if (!m_vertices)
        m_vertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kVertexBytes);
    if (!m_indices)
        m_indices = context->CreateBuffer(ZEB_BUFFER_USAGE_INDEX, ZEB_BUFFER_UPDATE_DYNAMIC, kIndexBytes);
    if (!m_vertices || !m_indices || !NvWriteGpuBuffer(m_uniforms, block, sizeof(block)) ||
        !m_vertices->UploadData(0, vertices, kVertexBytes) ||
        !m_indices->UploadData(0, kRingIndexTable, kIndexBytes))
        return FailWithCopy(input, output, "Failed to write the local highlight buffers!");
    // Slot order is uniforms, input, blur. The half-size blur is read through the linear sampler,
    // the full-size input through the nearest one.
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        SZebResourceBinding::InitTexture(1, 3, input->GetTexture(), m_nearest),
        SZebResourceBinding::InitTexture(2, 3, blur->GetTexture(), m_linear)};
    SNvGpuPassDesc pass;
    pass.target = output->GetTexture();
    pass.pipeline = program;
    pass.vertices = m_vertices;
    pass.indices = m_indices;
    pass.indexCount = kRingIndices;
    pass.bindings = entries;
    pass.bindingCount = 3;
    pass.loadAction = ZEB_LOAD_LOAD; // the copied input stays outside the ring
    // The pass refers to the local entries array, so it must be encoded before this function
    // returns.
    if (NV_FAILED(NvEncodeGpuPass(pass)))
        return FailWithCopy(input, output, "No command buffer for the draw!");
    return NV_NOERROR;
}

NvResult NvCreateLocalHighlightEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvLocalHighlightEffectDesc>(name, descriptor);
}

NvResult NvCreateLocalHighlightEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                      uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvLocalHighlightEffect, CNvLocalHighlightEffectDesc>(
        name, manager, managerFlag, effect);
}
