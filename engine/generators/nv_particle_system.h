#pragma once
// "particle" draws the particles of an XML particle description over its input. Each frame takes
// the time since the effect's start, brings the context's description up to date, advances the
// simulation to that time, prepares sprites and vertex data and draws every emitter's particles, its
// own before its sub-emitters', with one of three programs; child contexts draw over the parent in
// list order.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/foundation/nv_panorama_view.h"
#include "engine/generators/nv_particle_render_record.h"

#include <memory>

class CNvImageTextureCache;
class CNvParticleSystemContext;
class CNvSharedObjectCache;
class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum : int32_t
{
    NV_PARTICLE_PARAM_FILE = 100,
    NV_PARTICLE_PARAM_STRING = 110,
    NV_PARTICLE_PARAM_RESOURCE_DIR = 120,
    NV_PARTICLE_PARAM_TAIL_FADING = 130,
};

class CNvParticleSystemEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvParticleSystemEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // GPU frames with settings and a context of their own.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    void DefineParams() override;
};

// A description cache whose descriptions are particle descriptions; shared by the effect and the
// contexts it loads into, so that a context outliving the effect still gives its description back.
std::shared_ptr<CNvSharedObjectCache> NvMakeParticleDescriptionCache();

class CNvParticleSystem : public CNvBaseGPUVideoEffect
{
public:
    CNvParticleSystem();

    // Renders one context (no children) into the output.
    NvResult RenderContext(INvVideoFrame* input, INvVideoFrame* output, INvEffectSettings* settings,
                           CNvParticleSystemContext* context);

    // For tests: hides the render context's 32-bit indices and caps the texture size.
    void OverrideCapabilities(bool supports32BitIndices, int32_t maxTextureSize);

protected:
    ~CNvParticleSystem() override;

    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void OnUpdateContext(INvEffectContext* context, INvEffectSettings* settings, void* argument,
                         uint8_t flag) override;
    void DoCleanupRenderer() override;
    void OnTrimCachedResources() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context, int32_t renderFlags) override;

private:
    struct SFrame
    {
        float timestamp = 0;
        int variant = 0;
        CNvMatrix4x4 projection;
        float opacity = 1;
        float rgbGain = 1;
        CNvString resourcePrefix;
    };
    void LoadDescription(CNvParticleSystemContext* context, INvEffectSettings* settings);
    CZebGraphicsPipelineState* Program(int variant, int type);
    CZebBuffer* Indices(const SNvParticleIndexPlan& plan);
    void PrepareSprites(CNvParticleSystemContext* context, const CNvString& prefix);
    void DrawRecord(CNvParticleRenderRecord* record, const SFrame& frame, INvVideoFrame* output);
    // The input drawn at its own place in the output; false when it could not be drawn.
    bool DrawBackground(INvVideoFrame* input, INvVideoFrame* output);

    std::shared_ptr<CNvSharedObjectCache> m_descriptions;
    std::unique_ptr<CNvImageTextureCache> m_images;
    CNvParticleAtlasCache m_atlases;
    bool m_supports32BitIndices = false;
    int32_t m_maxTextureSize = 4096;
    bool m_overridden = false;
    CZebTexture* m_white = nullptr;
    CZebGraphicsPipelineState* m_programs[6] = {};
    CZebBuffer* m_frameUniforms = nullptr;
    CZebBuffer* m_emitterUniforms = nullptr;
    CZebBuffer* m_indices16 = nullptr;
    CZebBuffer* m_indices32 = nullptr;
    CZebSampler* m_linear = nullptr;
    CZebSampler* m_nearest = nullptr;
    CZebBuffer* m_backgroundVertices = nullptr;
};

NvResult NvCreateParticleSystemDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateParticleSystem(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                                INvVideoEffect** effect);
