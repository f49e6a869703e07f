/*
 * Draws the current frame and its trail, 22 layers at the most, in passes of at most eight
 * textures; each pass but the last writes an intermediate frame that becomes the first texture of
 * the next. The past frames live in the effect context, so the effect object holds only GPU
 * objects. InitRenderer makes the samplers and the uniform buffer that RenderEffect relies on,
 * EnsureProgram builds a pipeline when it is first needed, and DoCleanupRenderer releases them
 * all. Tints and opacities come from optional array parameters, with built-in defaults when these
 * are absent or empty.
 */
#include "engine/effects/nv_video_echo.h"

#include "engine/effects/nv_detail_effect_support.h"
#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_float_array.h"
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
#include <vector>

namespace {

const char* const kFragmentShader = ":/shaders/VideoEcho.frag.kvc";
const char* const kVertexShader = ":/shaders/DrawIdentityTexture2DCommon.vert.kvc";
constexpr int kSlots = 8;
// std140: vec3 channelGain[8] then float opacity[8], each element 16 bytes.
constexpr int32_t kUniformBytes = 256;
// The settings clamp only the maximum: an interval of 0 would never advance through the history and
// a count below 2 would leave no span for the default tints, so both read back into their ranges.
constexpr int32_t kMinCount = 2, kMaxCount = 22, kMinInterval = 1, kMaxInterval = 5;
constexpr float kDefaultOpacity = 0.2f;

struct SGain
{
    float r = 1, g = 1, b = 1;
};

// Layer i of n: the colour array's element (its last beyond its end), else blue for the oldest
// layers, green in the middle and red for the current frame.
SGain LayerGain(const CNvColorArray* colours, int i, int n)
{
    // Colours count from the oldest layer. With 3 colours and n = 5, layers 0, 1 and 2 take their
    // own and layers 3 and 4 both take the third.
    if (colours && !colours->Values().empty()) {
        const SNvColor& c =
            colours->Values()[size_t(std::min<int>(i, int(colours->Values().size()) - 1))];
        return {c.r, c.g, c.b};
    }
    // n is at least 2 here, so the division is defined. For n = 15, layer 7 has t = 0.5: red and
    // blue are exp(-2), about 0.135 each, and green is about 0.73. At t = 0 blue is 1 and red
    // still about 0.0003, so green would fall below zero without the max.
    const double t = double(i) / double(n - 1);
    const double red = std::exp(-8.0 * (1.0 - t) * (1.0 - t));
    const double blue = std::exp(-8.0 * t * t);
    return {float(red), float(std::max(0.0, 1.0 - red - blue)), float(blue)};
}

float SlotOpacity(const CNvFloatArray* opacities, int slot)
{
    if (!opacities || opacities->Values().empty())
        return kDefaultOpacity;
    // The index is the texture slot within one pass, not the layer: with more than eight layers,
    // later passes start again at slot 1, and elements past the eighth are not read.
    return opacities->Values()[size_t(std::min<int>(slot, int(opacities->Values().size()) - 1))];
}

// Gives null when nothing is set or the object is of another type, which LayerGain and SlotOpacity
// answer with their defaults. The typed pointer takes its own reference before the one from
// GetObjectParam is released.
template <class T> CNvComPtr<T> ObjectParam(INvEffectSettings* settings, int32_t id)
{
    CNvFxArbitraryData* object = nullptr;
    settings->GetObjectParam(id, &object);
    CNvComPtr<T> typed;
    if (T* t = dynamic_cast<T*>(object))
        typed = CNvComPtr<T>(t);
    if (object)
        object->Release();
    return typed;
}

} // namespace

void CNvVideoEchoDesc::DefineParams()
{
    DefineIntParam(NV_VIDEO_ECHO_PARAM_COUNT, 15, kMinCount, kMaxCount);
    DefineIntParam(NV_VIDEO_ECHO_PARAM_INTERVAL, 1, kMinInterval, kMaxInterval);
    DefineObjectParam(NV_VIDEO_ECHO_PARAM_OPACITY_ARRAY, nullptr);
    DefineObjectParam(NV_VIDEO_ECHO_PARAM_COLOR_ARRAY, nullptr);
}

void CNvVideoEchoDesc::CreateParamObject(int32_t id, CNvFxArbitraryData** object)
{
    if (!object)
        return;
    *object = nullptr;
    if (id == NV_VIDEO_ECHO_PARAM_OPACITY_ARRAY)
        *object = new CNvFloatArray();
    else if (id == NV_VIDEO_ECHO_PARAM_COLOR_ARRAY)
        *object = new CNvColorArray();
}

NvResult CNvVideoEchoDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvVideoEchoContext(this);
    return NV_NOERROR;
}

CNvVideoEcho::~CNvVideoEcho()
{
    DoCleanupRenderer();
}

NvResult CNvVideoEcho::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return NV_E_FAIL;
    SZebSamplerDesc nearest;
    bool complete = true;
    for (int s = 0; s < kSlots; ++s)
        complete = (m_samplers[s] = context->GetCachedSampler(s, nearest)) != nullptr && complete;
    m_uniforms = context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kUniformBytes);
    if (!complete || !m_uniforms) {
        NvError() << "Failed to create the samplers or the uniform buffer! video effect=" << EffectName();
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    return NV_NOERROR;
}

// Builds variant 0 ahead of the first frame and ignores the result, because RenderEffect calls
// EnsureProgram again for the variant it needs and handles a failure there.
void CNvVideoEcho::PreparePrograms()
{
    EnsureProgram(0);
}

void CNvVideoEcho::DoCleanupRenderer()
{
    for (auto& s : m_samplers)
        NvReleaseRef(s);
    NvReleaseRef(m_uniforms);
    for (auto& p : m_programs)
        NvReleaseRef(p);
}

// The variant must be 0 or 1, an index into m_programs. A failed build leaves null in the element,
// so the next call tries again.
bool CNvVideoEcho::EnsureProgram(int variant)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return false;
    if (!m_programs[variant])
        m_programs[variant] = NvCreateQuadProgram(
            context, variant == 1, QString::fromLatin1(kVertexShader), QString::fromLatin1(kFragmentShader),
            2, "Failed to build the program of :/shaders/VideoEcho.frag.kvc!", EffectName());
    return m_programs[variant] != nullptr;
}

NvResult CNvVideoEcho::RenderEffect(INvVideoFrame** inputs, uint32_t, INvVideoFrame* output,
                                    INvEffectSettings* settings, INvEffectContext* effectContext, int32_t)
{
    INvVideoFrame* input = inputs[0];
    // The framework checked that a context is given; one of another effect is refused here.
    auto* echo = dynamic_cast<CNvVideoEchoContext*>(effectContext);
    if (!echo) {
        NvError() << "Effect context object is not this effect's! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_INVALID_ARGUMENT);
    }
    SPassStart start;
    if (const NvResult started = StartPass(input, output, &start); NV_FAILED(started))
        return started;
    const int n = std::clamp(settings->GetIntParam(NV_VIDEO_ECHO_PARAM_COUNT), kMinCount, kMaxCount);
    const int k = std::clamp(settings->GetIntParam(NV_VIDEO_ECHO_PARAM_INTERVAL), kMinInterval, kMaxInterval);

    // The history takes a copy of this input, newest first, trimmed to what the next frames can use.
    std::deque<CNvComPtr<INvVideoFrame>>& history = echo->History();
    // Leaves at most n * k frames after the push below. The oldest layer sits at index (n - 1) *
    // k, so that is enough: n = 4 and k = 2 keep up to 8 frames and use indices 0, 2, 4 and 6. It
    // is a loop because n or k may have dropped since the last frame.
    while (int(history.size()) >= n * k)
        history.pop_back();
    CNvComPtr<INvVideoFrame> copy;
    NvAllocateLikeVideoFrame(input, ResourceManager(), copy.ReleaseAndGetAddressOf());
    if (!copy) {
        NvError() << "Failed to copy the frame into the history! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    // Pushed before the remaining checks, so a frame that then cannot be drawn still counts as a
    // step of the trail.
    history.push_front(copy);

    const int variant = start.variant;
    if (!start.pipelines) {
        NvError() << "No common pipelines! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }
    if (!EnsureProgram(variant) || !m_uniforms)
        return CopyInputAndFail(input, output, NV_E_FAIL);
    CNvComPtr<INvVideoFrameAllocator> allocator;
    ResourceManager()->GetGpuVideoFrameAllocator(allocator.ReleaseAndGetAddressOf());
    if (!allocator) {
        NvError() << "No GPU frame allocator! video effect=" << EffectName();
        return CopyInputAndFail(input, output, NV_E_FAIL);
    }

    // Layers: every k-th frame from the newest, the oldest repeated up to n, then oldest first.
    std::vector<INvVideoFrame*> layers;
    // The pointers are borrowed from the history, which is not changed again in this call. The
    // push above guarantees one entry, so back() is valid. With n = 4, k = 2 and five frames h0 to
    // h4, the picks are h0, h2, h4 and h4 again, reversed to h4, h4, h2, h0.
    for (size_t i = 0; i < history.size() && int(layers.size()) < n; i += size_t(k))
        layers.push_back(history[i].Get());
    while (int(layers.size()) < n)
        layers.push_back(layers.back());
    std::reverse(layers.begin(), layers.end());

    const CNvComPtr<CNvFloatArray> opacities =
        ObjectParam<CNvFloatArray>(settings, NV_VIDEO_ECHO_PARAM_OPACITY_ARRAY);
    const CNvComPtr<CNvColorArray> colours =
        ObjectParam<CNvColorArray>(settings, NV_VIDEO_ECHO_PARAM_COLOR_ARRAY);

    // Intermediate frames take the output's geometry and pixel format, and one program variant
    // serves every pass.
    SNvImagePosition position;
    SNvRational aspect, proxy;
    output->GetImagePosition(&position);
    output->GetPixelAspectRatio(&aspect);
    output->GetProxyScale(&proxy);

    CNvComPtr<INvVideoFrame> previous;
    int next = 0;
    // For n = 22 the first pass takes layers 0 to 7, the second its result plus layers 8 to 14,
    // and the third that result plus layers 15 to 21, straight into the output. For n = 8 one pass
    // is enough.
    while (next < n) {
        const int remaining = n - next;
        const int carried = previous ? 1 : 0;
        CNvComPtr<INvVideoFrame> target;
        if (remaining + carried > kSlots) {
            if (NV_FAILED(allocator->AllocateVideoFrame(output->GetPixelFormat(), &position, &aspect, &proxy,
                                                        0, target.ReleaseAndGetAddressOf())) ||
                !target || !target->GetTexture()) {
                NvError() << "Failed to allocate an intermediate frame! video effect=" << EffectName();
                return CopyInputAndFail(input, output, NV_E_FAIL);
            }
        }
        CZebTexture* textures[kSlots] = {};
        // Zeroed for each pass, so unused slots keep gain and opacity 0. Floats 0 to 31 hold the
        // gains and 32 to 63 the opacities, four floats per slot: slot 3 has its gain at 12 to 14
        // and its opacity at 44.
        float block[kUniformBytes / 4] = {};
        int slot = 0;
        if (previous) {
            // The result so far goes in first, with neutral gain and full opacity, because its
            // layers were already tinted and weighted in the pass that drew them.
            textures[0] = previous->GetTexture();
            block[0] = block[1] = block[2] = 1.0f;
            block[32] = 1.0f;
            slot = 1;
        }
        for (; slot < kSlots; ++slot) {
            if (next < n) {
                textures[slot] = layers[size_t(next)]->GetTexture();
                const SGain g = LayerGain(colours.Get(), next, n);
                block[slot * 4 + 0] = g.r;
                block[slot * 4 + 1] = g.g;
                block[slot * 4 + 2] = g.b;
                block[32 + slot * 4] = SlotOpacity(opacities.Get(), slot);
                ++next;
            } else {
                // Unused slots repeat the texture before them and add nothing.
                textures[slot] = textures[slot - 1];
            }
        }
        if (!NvWriteGpuBuffer(m_uniforms, block, sizeof(block))) {
            NvError() << "Failed to map the uniform buffer! video effect=" << EffectName();
            return CopyInputAndFail(input, output, NV_E_FAIL);
        }
        SZebResourceBinding entries[1 + kSlots];
        entries[0] = SZebResourceBinding::InitBuffer(0, 3, m_uniforms);
        for (int s = 0; s < kSlots; ++s)
            entries[1 + s] = SZebResourceBinding::InitTexture(1 + s, 3, textures[s], m_samplers[s]);
        SNvGpuPassDesc pass;
        pass.target = target ? target->GetTexture() : output->GetTexture();
        pass.pipeline = m_programs[variant];
        pass.vertices = start.pipelines->GetCopyTexture2D(0)
                            .quads[CNvCommonPipelines::QuadFor(textures[0], false, false)];
        pass.bindings = entries;
        pass.bindingCount = 1 + kSlots;
        if (!pass.vertices || NV_FAILED(NvEncodeGpuPass(pass))) {
            NvError() << "No command buffer for the draw! video effect=" << EffectName();
            return CopyInputAndFail(input, output, NV_E_FAIL);
        }
        // A null target means this pass drew into the output. While a target is set, layers still
        // remain by the size test above, so the loop ends here and not through its condition.
        if (!target)
            break;
        previous = target;
    }
    return NV_NOERROR;
}

NvResult NvCreateVideoEchoDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvVideoEchoDesc>(name, descriptor);
}

NvResult NvCreateVideoEchoEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                 uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvVideoEcho, CNvVideoEchoDesc>(name, manager, managerFlag, effect);
}
