#pragma once
// CNvBaseVideoEffect: what every internal video effect shares: the binding to its descriptor and to
// the thread's resource manager, the accepted pixel formats per input, the validation of each render
// call against the descriptor's flags, the lazy renderer set-up and a table of named sub-objects.
// CNvBaseGPUVideoEffect is the base of the effects that render with the GPU.
//
// A concrete effect supplies its renderer operations and is made by two factories of the shape of
// NvCreateBuiltinVideoEffect / NvCreateBuiltinVideoEffectDescriptor below.

#include "engine/effects/nv_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_com_ptr.h"

#include <map>
#include <vector>

class CNvBaseEffectDescriptor;
class CNvCommonPipelines;
class CZebBuffer;
class CZebContext;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;
struct SZebBlendState;
struct SZebResourceBinding;

// Expresses an image position {width, height, centre x, centre y} of an input with the given pixel
// aspect ratio and proxy scale in the terms of an output with its own.
void NvConvertImagePosition(const SNvImagePosition& input, const SNvRational& inputPixelAspectRatio,
                            const SNvRational& inputProxyScale, const SNvRational& outputPixelAspectRatio,
                            const SNvRational& outputProxyScale, SNvImagePosition* output);

// True for the half-float GPU texture format; effects pick their 8-bit or half-float programs by it.
bool IsHalfFloatGpuFrame(INvVideoFrame* frame);
// A half-float GPU frame whose colour is SDR (NV_FRAME_PROPERTY_SDR_HALF_FLOAT): programs that
// scale half floats as HDR (a lookup table spread over 0 … 2, adjustments scaled by a tenth, blend
// modes by a fifth) take the 8-bit scaling for it, and 8-bit content drawn into it takes no HDR gain.
bool IsSdrHalfFloatGpuFrame(INvVideoFrame* frame);
// Says whether a half-float frame's colour is SDR; another frame is left as it is. Written either
// way: a pooled frame may still say what an earlier picture was.
void NvMarkSdrHalfFloat(INvVideoFrame* frame, bool sdr);
// Whether a half-float picture drawn from these inputs holds SDR colour: some input is a half-float
// frame of SDR colour and none is one of HDR colour (8-bit inputs are SDR either way).
bool NvInputsHoldSdrColour(INvVideoFrame** inputs, uint32_t count);

class CNvBaseVideoEffect : public CNvLightUnknown, public INvVideoEffect
{
public:
    NV_DECLARE_IUNKNOWN

    NvResult NonDelegatingQueryInterface(const SNvGuid& iid, void** out) override;

    // Binds the effect to its descriptor and resource manager (which may be null) and fills the
    // accepted formats of every input position.
    void Init(INvEffectDescriptor* descriptor, INvVideoEffectResourceManager* manager, uint8_t managerFlag);

    NvResult GetEffectDescriptor(INvEffectDescriptor** descriptor) override;
    NvResult GetEffectInfo(SNvEffectInfo* info) override;
    NvResult GetResourceManager(INvVideoEffectResourceManager** manager) override;
    NvResult CreateEffectSettings(INvEffectSettings** settings) override;
    NvResult CreateEffectContext(uint8_t flag, INvEffectContext** context) override;
    bool QueryPassThroughInput(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                               INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    bool QueryPassThroughToOutput(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                                  const SNvFrameGeometry& output, int32_t* inputIndex) override;
    void GetSupportedInputPixelFormats(uint32_t inputIndex, std::vector<int32_t>* formats) override;
    NvResult GetOutputPixelAspectRatio(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                                       int32_t renderFlags, SNvRational* pixelAspectRatio) override;
    NvResult GetOutputImagePosition(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                                    int32_t renderFlags, const SNvRational* outputPixelAspectRatio,
                                    const SNvRational* outputProxyScale, SNvImagePosition* position) override;
    int32_t GetOutputPixelFormat(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                                 int32_t renderFlags) override;
    void SetResourceCacheLimit(int64_t value) override { SetCacheLimit(value); }
    void PrepareRenderer() override;
    void UpdateContext(INvEffectContext* context, INvEffectSettings* settings, void* argument,
                       uint8_t flag) override;
    int64_t PreloadResources(INvEffectContext* context, INvEffectSettings* settings, uint32_t flags) override
    {
        return OnPreloadResources(context, settings, flags);
    }
    NvResult Render(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                    INvEffectSettings* settings, INvEffectContext* context, int32_t renderFlags) override;
    void TrimCachedResources() override { OnTrimCachedResources(); }
    void CleanupRenderer() override;
    void SetNamedObject(const CNvByteArray& name, INvUnknown* object) override;
    void GetNamedObject(const CNvByteArray& name, INvUnknown** object) override;

    bool IsRendererReady() const { return m_rendererReady; }
    const CNvByteArray& EffectName() const { return m_info.name; }

protected:
    CNvBaseVideoEffect() = default;
    ~CNvBaseVideoEffect() override;

    // Renderer operations of the concrete effect.
    virtual bool IsPassThrough(INvVideoFrame** /*inputs*/, uint32_t /*count*/,
                               INvEffectSettings* /*settings*/, INvEffectContext* /*context*/,
                               int32_t /*renderFlags*/, int32_t* /*inputIndex*/)
    {
        return false;
    }
    // An input of the output's geometry that the output would equal unchanged; the caller has
    // checked the geometry and the pixel format.
    virtual bool IsPassThroughAtOutput(INvVideoFrame** /*inputs*/, uint32_t /*count*/,
                                       INvEffectSettings* /*settings*/, int32_t* /*inputIndex*/)
    {
        return false;
    }
    virtual void GetSupportedPixelFormats(uint32_t inputIndex, std::vector<int32_t>* formats) = 0;
    virtual NvResult ChooseOutputPixelAspectRatio(INvVideoFrame** inputs, uint32_t count,
                                                  INvEffectSettings* settings, SNvRational* pixelAspectRatio);
    virtual NvResult ChooseOutputImagePosition(const std::vector<SNvImagePosition>& positions,
                                               INvEffectSettings* settings, SNvImagePosition* position);
    virtual int32_t ChooseOutputPixelFormat(INvVideoFrame** inputs, uint32_t count,
                                            INvEffectSettings* settings);
    virtual void SetCacheLimit(int64_t /*value*/) {}
    virtual void PrepareResources() {}
    virtual void PreparePrograms() {}
    virtual void OnUpdateContext(INvEffectContext* /*context*/, INvEffectSettings* /*settings*/,
                                 void* /*argument*/, uint8_t /*flag*/)
    {
    }
    virtual int64_t OnPreloadResources(INvEffectContext* /*context*/, INvEffectSettings* /*settings*/,
                                       uint32_t /*flags*/)
    {
        return 0;
    }
    virtual NvResult InitRenderer() { return NV_NOERROR; }
    virtual void DoCleanupRenderer() {}
    virtual NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                  INvEffectSettings* settings, INvEffectContext* context,
                                  int32_t renderFlags) = 0;
    virtual bool SkipMemoryLocationCheck() { return false; }
    virtual bool SkipDisplayRotationCheck() { return false; }
    // True for an effect whose every output pixel keeps the alpha of its input pixel (a colour
    // look): an opaque input of the output's size then gives an opaque output, which lets the
    // compositor leave out what lies under it.
    virtual bool KeepsInputOpacity() const { return false; }
    virtual void OnTrimCachedResources() {}

    // 0 when the inputs are acceptable by count and nullness, else the logged failure code.
    NvResult ValidateInputs(INvVideoFrame** inputs, uint32_t count);
    NvResult ValidateRenderArguments(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                     INvEffectSettings* settings, INvEffectContext* context);
    // Runs InitRenderer once until it succeeds; false (logged) on failure, the code in *result.
    bool EnsureRendererReady(NvResult* result);

    INvVideoEffectResourceManager* ResourceManager() const { return m_manager.Get(); }
    const SNvEffectInfo& Info() const { return m_info; }
    uint8_t ManagerFlag() const { return m_managerFlag; }

private:
    bool RequiredSettingsMissing(INvEffectSettings* settings, const char* text);

    CNvComPtr<INvEffectDescriptor> m_descriptor;
    SNvEffectInfo m_info;
    CNvComPtr<INvVideoEffectResourceManager> m_manager;
    std::vector<std::vector<int32_t>> m_acceptedFormats;
    uint8_t m_managerFlag = 1;
    bool m_rendererReady = false;
    std::map<CNvByteArray, CNvComPtr<INvUnknown>> m_namedObjects;
};

class CNvBaseGPUVideoEffect : public CNvBaseVideoEffect
{
protected:
    CNvBaseGPUVideoEffect() = default;
    ~CNvBaseGPUVideoEffect() override = default;

    // {12, 13} at every input position.
    void GetSupportedPixelFormats(uint32_t inputIndex, std::vector<int32_t>* formats) override;
    // 13 when any non-null input is half-float, 12 otherwise.
    int32_t ChooseOutputPixelFormat(INvVideoFrame** inputs, uint32_t count,
                                    INvEffectSettings* settings) override;
    // Needs a current render context on the calling thread; effects that override it call it first.
    NvResult InitRenderer() override;

    // What a pass over input 0 starts from: the current render context, the common pipelines (null
    // without a manager), the input's texture and 1 for a half-float output (0 otherwise).
    struct SPassStart
    {
        CZebContext* context = nullptr;
        CNvCommonPipelines* pipelines = nullptr;
        CZebTexture* source = nullptr;
        int variant = 0;
    };
    // Fails, logged, without a current render context or with a frame that has no texture.
    NvResult StartPass(INvVideoFrame* input, INvVideoFrame* output, SPassStart* start);
    // Copies the input to the output where the context allows and hands the failure back.
    NvResult CopyInputAndFail(INvVideoFrame* input, INvVideoFrame* output, NvResult result);

    // The quad program of a variant (1 half-float, 0 8-bit) held in programs[variant], built on first
    // use from the two shader resources; a failure is logged with the fragment shader's name.
    bool EnsureQuadProgram(CZebGraphicsPipelineState* (&programs)[2], int variant, const char* vertexShader,
                           const char* fragmentShader, const SZebBlendState* blend = nullptr);
    // The usual renderer start of a one-pass effect: the context's cached nearest sampler and a
    // dynamic uniform buffer of `bytes`, each kept with a reference in its slot. Without a current
    // context NV_E_NO_RENDER_CONTEXT; NV_E_FAIL, logged, when either cannot be made.
    NvResult InitNearestSamplerAndUniforms(CZebSampler** nearest, CZebBuffer** uniforms, int32_t bytes);
    // The context's cached sampler (filter 1 nearest, 2 linear; address 0 clamp to edge, 1 repeat,
    // 2 mirrored repeat) kept in *slot with a reference; null without a current context.
    CZebSampler* CachedSampler(CZebSampler** slot, int32_t cacheSlot, int32_t filter, int32_t address);

    // One full-frame pass: the uniform block written at offset 0 of `uniforms` (when given), then
    // the common quad that shows `oriented` upright drawn into the whole target, or the effect's own
    // four strip vertices when `vertices` is given (a layout the common quad does not carry).
    struct SQuadPass
    {
        CNvCommonPipelines* pipelines = nullptr;
        CZebGraphicsPipelineState* program = nullptr;
        CZebTexture* oriented = nullptr;
        CZebTexture* target = nullptr;
        CZebBuffer* vertices = nullptr;
        CZebBuffer* uniforms = nullptr;
        const void* block = nullptr;
        int32_t blockBytes = 0;
        const SZebResourceBinding* bindings = nullptr;
        int32_t bindingCount = 0;
        int32_t loadAction = 0; // ZEB_LOAD_*
    };
    // NV_E_FAIL, logged, without common pipelines (when the common quad is drawn), with an
    // unmappable uniform buffer or without a command buffer; nothing is drawn then.
    NvResult DrawQuadPass(const SQuadPass& pass);
};

// The shape most one-pass effects share: the context's nearest sampler, a uniform buffer of a fixed
// size and the quad program of each output kind (8-bit, half-float) built from one pair of shaders,
// all made when the renderer starts and released when it is cleaned up or the effect goes.
class CNvOnePassGPUVideoEffect : public CNvBaseGPUVideoEffect
{
protected:
    CNvOnePassGPUVideoEffect(int32_t uniformBytes, const char* vertexShader, const char* fragmentShader,
                             const SZebBlendState* blend = nullptr)
        : m_uniformBytes(uniformBytes), m_vertexShader(vertexShader), m_fragmentShader(fragmentShader),
          m_blend(blend)
    {
    }
    ~CNvOnePassGPUVideoEffect() override;

    NvResult InitRenderer() override;
    // The 8-bit program; the half-float one is made on first use (EnsureProgram).
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    // The program of a variant, built from the effect's shaders on first use.
    bool EnsureProgram(int variant)
    {
        return EnsureQuadProgram(m_programs, variant, m_vertexShader, m_fragmentShader, m_blend);
    }

    CZebSampler* m_nearest = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2] = {};

private:
    const int32_t m_uniformBytes;
    const char* const m_vertexShader;
    const char* const m_fragmentShader;
    const SZebBlendState* const m_blend;
};

// Texture coordinate transforms as std140 mat3 (three columns of vec4, 48 bytes): the identity, or
// the vertical flip (u, v) -> (u, 1 - v) for a texture stored the other way round.
void NvWriteTexCoordMatrix(bool flip, float out[12]);

// The create-effect function of a built-in effect: a fresh descriptor of the effect, the effect
// object bound to it and to the manager. Without a manager only effects whose descriptor allows it
// (flag bit 4) are made.
NvResult NvMakeVideoEffect(CNvBaseEffectDescriptor* freshDescriptor, CNvBaseVideoEffect* (*construct)(),
                           INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                           INvVideoEffect** effect);
// Initialises the fresh descriptor as a video descriptor and hands out its face.
NvResult NvMakeVideoEffectDescriptor(CNvBaseEffectDescriptor* freshDescriptor,
                                     INvEffectDescriptor** descriptor);

template <typename TEffect, typename TDesc>
NvResult NvCreateBuiltinVideoEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                    uint8_t managerFlag, INvVideoEffect** effect)
{
    if (!effect)
        return NV_E_NULL_POINTER;
    return NvMakeVideoEffect(
        new TDesc(name), []() -> CNvBaseVideoEffect* { return new TEffect(); }, manager, managerFlag, effect);
}

template <typename TDesc>
NvResult NvCreateBuiltinVideoEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    if (!descriptor)
        return NV_E_NULL_POINTER;
    return NvMakeVideoEffectDescriptor(new TDesc(name), descriptor);
}
