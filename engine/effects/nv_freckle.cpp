/*
 * Hides small skin blemishes by letting a smoothed picture show through a mask of the spots it
 * finds. RenderEffect settles the level and calls Analyse, which shrinks the input to a working
 * copy, finds and closes edges, has FilterSpots sort the blobs on the CPU, and blends the smoothed
 * copy into the input through the remaining ones. Blurring, growing, shrinking and blending are
 * done by three sub-effects that InitRenderer looks up by name, so a render depends on its
 * success. The output is first written by the final blend, so a failure before it can be answered
 * by copying the input.
 */
#include "engine/effects/nv_freckle.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_gpu_image_effect_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_connected_components.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kUniformBytes = 16; // sampleStep, strength, threshold

// Sub-effect parameters (surface blur: threshold 100, radius 200; inflation: radius 100, inverse 200).
constexpr int32_t kSurfaceBlurThreshold = 100;
constexpr int32_t kSurfaceBlurRadius = 200;
constexpr int32_t kInflationRadius = 100;
constexpr int32_t kInflationInverse = 200;
// Tells RenderSub that there is no bool to set, so 0 cannot serve as a real bool parameter id
// there.
constexpr int32_t kNoBool = 0;

// The working copy's shorter side.
constexpr int32_t kWorkingSide = 540;

// Adopt takes over the reference that GetNamedObject hands out without adding another;
// QueryInterface gives the returned pointer its own. The result is null when no object is found or
// it is not a video effect, and InitRenderer treats that as a failure.
CNvComPtr<INvVideoEffect> NamedEffect(CNvBaseVideoEffect* self, const char* name)
{
    INvUnknown* object = nullptr;
    self->GetNamedObject(name, &object);
    CNvComPtr<INvUnknown> held = CNvComPtr<INvUnknown>::Adopt(object);
    CNvComPtr<INvVideoEffect> effect;
    if (held)
        held->QueryInterface(IID_INvVideoEffect, reinterpret_cast<void**>(effect.ReleaseAndGetAddressOf()));
    return effect;
}

} // namespace

void CNvFreckleEffectDesc::GetSubEffectNames(CNvList<CNvByteArray>* names)
{
    if (!names)
        return;
    // InitRenderer looks these up by the same strings, so a name changed in just one place makes
    // initialisation fail.
    names->append("surface blur");
    names->append("inflation");
    names->append("blend with mask");
}

void CNvFreckleEffectDesc::DefineParams()
{
    DefineIntParam(NV_FRECKLE_PARAM_LEVEL, 1, 0, 2);
}

// Shrinks by about half at most in each step, because a linear fetch reads only 2 × 2 texels and a
// bigger step would skip some. 3840 × 2160 gives 1920 × 1080 and 960 × 540; 4000 × 3000 gives 2000
// × 1500, 1000 × 750 and 720 × 540. The list is empty when the shorter side is 540 or less, and
// Analyse then works on the input itself.
std::vector<std::pair<int32_t, int32_t>> CNvFreckleEffect::WorkingSizes(int32_t width, int32_t height)
{
    std::vector<std::pair<int32_t, int32_t>> sizes;
    int32_t w = width, h = height;
    while (std::min(w, h) > kWorkingSide) {
        const int32_t shorter = std::min(w, h);
        // Clearing the lowest bit lets 1081 count as 1080 and finish in this step. The scale is
        // 540 / shorter, so the shorter side lands exactly on 540 and the loop ends.
        if ((shorter & ~1) <= 2 * kWorkingSide) {
            w = std::max(1, int32_t(float(w) * float(kWorkingSide) / float(shorter)));
            h = std::max(1, int32_t(float(h) * float(kWorkingSide) / float(shorter)));
        } else {
            w = std::max(1, w >> 1);
            h = std::max(1, h >> 1);
        }
        sizes.emplace_back(w, h);
    }
    return sizes;
}

CNvFreckleEffect::~CNvFreckleEffect()
{
    DoCleanupRenderer();
}

bool CNvFreckleEffect::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings,
                                     INvEffectContext*, int32_t, int32_t* inputIndex)
{
    // A negative level gets past this test, but RenderEffect clamps it to 0 and copies the input,
    // so the picture is the same.
    if (!settings || settings->GetIntParam(NV_FRECKLE_PARAM_LEVEL) != 0)
        return false;
    if (inputIndex)
        *inputIndex = 0;
    return true;
}

NvResult CNvFreckleEffect::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    SZebSamplerDesc linear;
    linear.minFilter = linear.magFilter = 2;
    m_nearest = context->GetCachedSampler(0, SZebSamplerDesc());
    m_linear = context->GetCachedSampler(0, linear);
    if (!m_uniforms || !m_nearest || !m_linear) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    m_surfaceBlur = NamedEffect(this, "surface blur");
    m_inflation = NamedEffect(this, "inflation");
    m_blendWithMask = NamedEffect(this, "blend with mask");
    // All three are required here, so Analyse can use them without testing for null.
    if (!m_surfaceBlur || !m_inflation || !m_blendWithMask) {
        NvError() << "Missing sub-effects of the blemish remover! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    // Every render needs intermediate frames; workers without a GPU frame allocator (thumbnails,
    // conversion) cannot run it, so they fail here instead of at the first frame.
    INvVideoEffectResourceManager* manager = ResourceManager();
    if (!manager || NV_FAILED(manager->GetGpuVideoFrameAllocator(m_allocator.ReleaseAndGetAddressOf())) ||
        !m_allocator) {
        NvError() << "No GPU frame allocator for the blemish remover! video effect=" << EffectName();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

void CNvFreckleEffect::PreparePrograms()
{
    if (INvVideoEffectResourceManager* manager = ResourceManager())
        if (CNvCommonPipelines* pipelines = manager->GetCommonPipelines())
            pipelines->GetCopyTexture2D(2);
    // Analyse asks for the half-float program itself, so that one is built on the first frame that
    // needs it.
    EdgeProgram(0);
}

// Also runs after a failed InitRenderer and from the destructor, so it has to accept members that
// were never set.
void CNvFreckleEffect::DoCleanupRenderer()
{
    for (auto& p : m_programs)
        NvReleaseRef(p);
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_nearest);
    NvReleaseRef(m_linear);
    m_surfaceBlur.Reset();
    m_inflation.Reset();
    m_blendWithMask.Reset();
    m_allocator.Reset();
}

CZebGraphicsPipelineState* CNvFreckleEffect::EdgeProgram(int index)
{
    if (index < 0 || index > 1)
        return nullptr;
    // A reference into the array, so a new program is kept for later calls; while the entry is
    // null, the next call tries again.
    CZebGraphicsPipelineState*& p = m_programs[index];
    if (!p)
        p = NvCreateQuadProgram(CZebContext::GetCurrent(), index == 1,
                                QStringLiteral(":/shaders/DrawIdentityTexture2DCommon.vert.kvc"),
                                QStringLiteral(":/shaders/FreckleSobelEdge.frag.kvc"), 2,
                                "Failed to load the blemish edge shaders!", EffectName());
    return p;
}

// Makes an intermediate frame in the output's pixel format, at the origin, with the output's pixel
// aspect and proxy scale. Because the format follows the output, the one index Analyse derives
// from the output suits every target made here. Null stands for a failed allocation as well as for
// a frame without a texture.
CNvComPtr<INvVideoFrame> CNvFreckleEffect::Allocate(INvVideoFrame* output, int32_t width, int32_t height)
{
    SNvRational par = {1, 1}, proxy = {1, 1};
    output->GetPixelAspectRatio(&par);
    output->GetProxyScale(&proxy);
    const SNvImagePosition pos = {width, height, 0, 0};
    CNvComPtr<INvVideoFrame> frame;
    if (!m_allocator ||
        NV_FAILED(m_allocator->AllocateVideoFrame(output->GetPixelFormat(), &pos, &par, &proxy, 0,
                                                  frame.ReleaseAndGetAddressOf())) ||
        !frame || !frame->GetTexture())
        return CNvComPtr<INvVideoFrame>();
    return frame;
}

bool CNvFreckleEffect::Downscale(INvVideoFrame* source, INvVideoFrame* target, int index)
{
    CNvCommonPipelines* pipelines = ResourceManager()->GetCommonPipelines();
    if (!pipelines || !source->GetTexture())
        return false;
    const SNvCopyTexture2DPipeline& copy = pipelines->GetCopyTexture2D(index == 1 ? 2 : 0);
    const SZebResourceBinding entry = SZebResourceBinding::InitTexture(0, 3, source->GetTexture(), m_linear);
    SNvGpuPassDesc pass;
    pass.target = target->GetTexture();
    pass.pipeline = copy.pipeline;
    pass.vertices = copy.quads[CNvCommonPipelines::QuadFor(source->GetTexture(), false, false)];
    pass.bindings = &entry;
    pass.bindingCount = 1;
    return NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

bool CNvFreckleEffect::DetectEdges(INvVideoFrame* source, INvVideoFrame* target, int index)
{
    CNvCommonPipelines* pipelines = ResourceManager()->GetCommonPipelines();
    CZebTexture* from = source->GetTexture();
    CZebTexture* to = target->GetTexture();
    if (!pipelines || !from || !to)
        return false;
    const SZebSize size = to->Size();
    // One target texel in each direction, so 1/960 and 1/540 for a 960 × 540 frame, then the
    // strength and the threshold.
    const float block[4] = {1.0f / float(size.width), 1.0f / float(size.height), 1.0f, 0.05f};
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, from, m_nearest)};
    SNvGpuPassDesc pass;
    pass.target = to;
    // Read without building anything: EdgeProgram must have succeeded for this index first, as
    // Analyse ensures.
    pass.pipeline = m_programs[index];
    pass.vertices = pipelines->GetDrawIdentityTexture2D(index == 1 ? 2 : 0)
                        .quads[CNvCommonPipelines::QuadFor(from, false, false)];
    pass.bindings = entries;
    pass.bindingCount = 2;
    // The uniforms have to be written before the pass that reads them, and the pass is dropped if
    // that write fails.
    return NvWriteGpuBuffer(m_uniforms, block, sizeof(block)) && NV_SUCCEEDED(NvEncodeGpuPass(pass));
}

// Runs one sub-effect with freshly made settings, so no value carries over from an earlier call. A
// null target counts as a failure, which lets Analyse pass an allocation straight in; the inputs
// get no such check and must be valid.
bool CNvFreckleEffect::RenderSub(INvVideoEffect* effect, INvVideoFrame** inputs, uint32_t count,
                                 INvVideoFrame* target, const std::vector<std::pair<int32_t, double>>& floats,
                                 int32_t boolId, bool boolValue, int32_t flags)
{
    CNvComPtr<INvEffectSettings> settings;
    if (!target || NV_FAILED(effect->CreateEffectSettings(settings.ReleaseAndGetAddressOf())) || !settings)
        return false;
    for (const auto& [id, value] : floats)
        settings->SetFloatParam(id, value);
    if (boolId != kNoBool)
        settings->SetBoolParam(boolId, boolValue);
    return NV_SUCCEEDED(effect->Render(inputs, count, target, settings.Get(), nullptr, flags));
}

// Downloads the closed mask, filters its connected blobs on the CPU and uploads the result into
// spots. The level acts only here, through LargestSpot, so levels 1 and 2 differ in that limit and
// in nothing else.
bool CNvFreckleEffect::FilterSpots(INvVideoFrame* mask, INvVideoFrame* spots, int32_t level)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvComPtr<INvVideoFrame> downloaded;
    if (NV_FAILED(NvDownloadVideoFrameToHostSimple(mask, manager, NV_PIXFMT_RGBA,
                                                   downloaded.ReleaseAndGetAddressOf())) ||
        !downloaded)
        return false;
    CNvComPtr<INvVideoFrameAllocator> hostAllocator;
    if (NV_FAILED(manager->GetHostVideoFrameAllocator(hostAllocator.ReleaseAndGetAddressOf())) ||
        !hostAllocator)
        return false;
    SNvImagePosition pos = {0, 0, 0, 0};
    SNvRational par = {1, 1}, proxy = {1, 1};
    spots->GetImagePosition(&pos);
    spots->GetPixelAspectRatio(&par);
    spots->GetProxyScale(&proxy);
    CNvComPtr<INvVideoFrame> filtered;
    if (NV_FAILED(hostAllocator->AllocateVideoFrame(NV_PIXFMT_RGBA, &pos, &par, &proxy, 0,
                                                    filtered.ReleaseAndGetAddressOf())) ||
        !filtered)
        return false;
    SNvVideoFramePlanes in = {}, out = {};
    SNvImagePosition downloadedPos = {0, 0, 0, 0};
    downloaded->GetImagePosition(&downloadedPos);
    // One width and height drive the filter over both buffers, so a download of another size is
    // refused; otherwise rows could be read past their end.
    if (NV_FAILED(downloaded->GetPlanes(&in)) || NV_FAILED(filtered->GetPlanes(&out)) ||
        downloadedPos.width != pos.width || downloadedPos.height != pos.height)
        return false;
    NvFilterConnectedComponents({in.planes[0], in.pitches[0]}, {out.planes[0], out.pitches[0]},
                                NV_PIXFMT_RGBA, pos.width, pos.height, 128, 255, 1, LargestSpot(level));
    return NV_SUCCEEDED(NvUploadVideoFrameToGpuWithHdrGain(filtered.Get(), manager, spots));
}

NvResult CNvFreckleEffect::Analyse(INvVideoFrame* input, INvVideoFrame* output, int32_t level)
{
    const int index = IsHalfFloatGpuFrame(output) ? 1 : 0;
    if (!EdgeProgram(index))
        return NV_E_FAIL;
    SNvImagePosition outPos = {0, 0, 0, 0};
    output->GetImagePosition(&outPos);

    // The working copy: every analysis step runs at a shorter side of at most 540 pixels.
    CNvComPtr<INvVideoFrame> working(input);
    int32_t w = outPos.width, h = outPos.height;
    if (w <= 0 || h <= 0)
        return NV_E_FAIL;
    for (const auto& [nw, nh] : WorkingSizes(w, h)) {
        CNvComPtr<INvVideoFrame> smaller = Allocate(output, nw, nh);
        if (!smaller || !Downscale(working.Get(), smaller.Get(), index))
            return NV_E_FAIL;
        // The next step reads this level, and the reference to the one before is dropped. After
        // the loop w and h hold the working size, which the frames below share.
        working = smaller;
        w = nw;
        h = nh;
    }

    // Edges of skin, closed (grown, then shrunk) so that a spot's ring becomes a filled blob.
    CNvComPtr<INvVideoFrame> closed = Allocate(output, w, h), edges = Allocate(output, w, h),
                             grown = Allocate(output, w, h);
    if (!closed || !edges || !grown || !DetectEdges(working.Get(), edges.Get(), index))
        return NV_E_FAIL;
    INvVideoFrame* edgeInput[1] = {edges.Get()};
    INvVideoFrame* grownInput[1] = {grown.Get()};
    // Growing and shrinking by the same radius brings a blob back to about its first size while
    // the gaps closed by the growth stay filled. Pictures of 3840 × 2160 and 1920 × 1080 both
    // arrive here as 960 × 540, so the radius covers the same share of each.
    if (!RenderSub(m_inflation.Get(), edgeInput, 1, grown.Get(), {{kInflationRadius, 2.0}}, kInflationInverse,
                   false, 0) ||
        !RenderSub(m_inflation.Get(), grownInput, 1, closed.Get(), {{kInflationRadius, 2.0}},
                   kInflationInverse, true, 0))
        return NV_E_FAIL;
    // From here on only closed is read, so the other two are let go before more frames are
    // allocated.
    edges.Reset();
    grown.Reset();

    // The smoothed picture that shows through the spots.
    CNvComPtr<INvVideoFrame> smooth = Allocate(output, w, h);
    INvVideoFrame* workingInput[1] = {working.Get()};
    if (!RenderSub(m_surfaceBlur.Get(), workingInput, 1, smooth.Get(),
                   {{kSurfaceBlurThreshold, 0.2}, {kSurfaceBlurRadius, 10.0}}, kNoBool, false, 0))
        return NV_E_FAIL;
    // If no smaller copy was made this is the input itself; only the extra reference goes, and the
    // blend can still read it.
    working.Reset();

    // Only small closed blobs stay; long edges, contours and hair are dropped.
    CNvComPtr<INvVideoFrame> spots = Allocate(output, w, h);
    if (!spots || !FilterSpots(closed.Get(), spots.Get(), level))
        return NV_E_FAIL;
    closed.Reset();

    CNvComPtr<INvVideoFrame> mask = Allocate(output, w, h);
    INvVideoFrame* spotInput[1] = {spots.Get()};
    // Grown by 3.5, more than the 2 used for closing, so the mask reaches past a spot's outline
    // onto the skin around it.
    if (!RenderSub(m_inflation.Get(), spotInput, 1, mask.Get(), {{kInflationRadius, 3.5}}, kInflationInverse,
                   false, 0))
        return NV_E_FAIL;
    spots.Reset();

    // The order is picture, replacement, mask. The input enters at its own size and the other two
    // at the working size, so detail outside the mask does not pass through the smaller copy.
    INvVideoFrame* blendInputs[3] = {input, smooth.Get(), mask.Get()};
    if (!RenderSub(m_blendWithMask.Get(), blendInputs, 3, output, {}, kNoBool, false, 1))
        return NV_E_FAIL;
    return NV_NOERROR;
}

NvResult CNvFreckleEffect::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                        INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    // Levels out of range are pulled in: -3 becomes 0 and 7 becomes 2.
    const int32_t level = std::clamp(settings->GetIntParam(NV_FRECKLE_PARAM_LEVEL), 0, 2);
    if (level == 0) {
        // Off: the identity, also for callers that render without asking for pass-through.
        NvCopyGpuVideoFrame(input, output, ResourceManager());
        return NV_NOERROR;
    }
    if (NV_FAILED(Analyse(input, output, level))) {
        // Any step that fails leaves the input shown, not a partly blended picture.
        NvError() << "Blemish removal failed! video effect=" << EffectName();
        NvCopyGpuVideoFrame(input, output, ResourceManager());
        // The error is still reported after the copy, so the caller can tell this from a level of
        // 0, which returns success.
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

NvResult NvCreateFreckleDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvFreckleEffectDesc>(name, descriptor);
}

NvResult NvCreateFreckle(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                         uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvFreckleEffect, CNvFreckleEffectDesc>(name, manager, managerFlag,
                                                                              effect);
}
