#pragma once
// The storyboard library's side of the "storyboard3d" effect: its descriptor, which gives every
// instance a 3D storyboard context and names the storyboard filters' internal effects as its
// sub-effects, and the renderer, which evaluates the instance's scene for each frame and draws its
// layers on their meshes over the background.

#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_storyboard3d_desc.h"

#include <map>
#include <memory>
#include <set>
#include <tuple>

class CNv3DGeometryCache;
class CNvCafTextureCache;
class CNvImageTextureCache;
class CNvStoryboard3DImageSource;
class CNvStoryboardFilterManager;
class CNvZebTextureArray;
struct SZebColorAttachment;
class CNvStoryboard3DEffectContext;
class CNvStoryboard3DLayerInfo;
class CNvStoryboard3DParseContext;
class CNvStoryboard3DResourcesPreloader;
class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebRenderBuffer;
class CZebSampler;
class CZebTexture;
struct SNvStoryboard3DCameraState;
struct SNvStoryboard3DFrame;
struct SNvStoryboard3DPipelineKey;
struct SNvStoryboard3DPreparedSource;

class CNvStoryboard3DDesc : public CNvStoryboard3DParamsDesc
{
public:
    explicit CNvStoryboard3DDesc(const CNvByteArray& name) : CNvStoryboard3DParamsDesc(name) {}

    // A fresh, empty default for each object parameter of the scene records (ids 500, 1350 and 1500
    // to 1900); nothing for any other id.
    void CreateParamObject(int32_t id, CNvFxArbitraryData** object) override;

protected:
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;
};

class CNvStoryboard3D : public CNvBaseGPUVideoEffect
{
public:
    CNvStoryboard3D();

    CNvStoryboard3DParseContext* ParseContext() const { return m_parse.get(); }
    CNvStoryboard3DResourcesPreloader* Preloader() const { return m_preloader.get(); }
    CNv3DGeometryCache* GeometryCache() const { return m_geometry.get(); }
    // The render buffer of a slot of the render-buffer set (null when not made): 0 and 1 the
    // multisampled colour buffers (8-bit, half float), 2..7 depth buffers (16-bit, 24-bit, 32-bit
    // float, each single-sampled then multisampled).
    CZebRenderBuffer* RenderBufferSlot(int32_t slot) const;
    int32_t MultisampleCount() const { return m_sampleCount; }

protected:
    ~CNvStoryboard3D() override;
    NvResult InitRenderer() override;
    void DoCleanupRenderer() override;
    void PrepareResources() override;
    void OnTrimCachedResources() override;
    void OnUpdateContext(INvEffectContext* context, INvEffectSettings* settings, void* argument,
                         uint8_t flag) override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags) override;

private:
    using PipelineKey =
        std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float, float>;
    CZebGraphicsPipelineState* Pipeline(const SNvStoryboard3DPipelineKey& key);
    CZebBuffer* UniformBuffer(int32_t kind, bool vertexStage);
    // The depth buffer of the frame's kind at the output's size, from the render-buffer set.
    CZebRenderBuffer* DepthBuffer(const SNvStoryboard3DFrame* frame, int32_t width, int32_t height);
    // The colour attachment of a pass: the multisampled colour buffer when the frame resolves
    // through render buffers (resolving into the output when asked), else the output itself.
    bool SetupColorAttachment(const SNvStoryboard3DFrame* frame, SZebColorAttachment* attachment, bool resolve);
    void LoadDescription(CNvStoryboard3DEffectContext* context, INvEffectSettings* settings, bool twoInputs);
    // Clears the output to the colour and, when given, draws the first input over it; with a
    // multisampling frame it draws into the frame's colour buffer instead.
    bool DrawBackground(INvVideoFrame* output, INvVideoFrame* input, const float colour[4],
                        const SNvStoryboard3DFrame* frame = nullptr);
    // One pass per sub-object; the last pass of the last layer resolves a multisampled frame.
    bool DrawLayer(SNvStoryboard3DFrame* frame, CNvStoryboard3DLayerInfo* info, bool* first, bool last);
    // The picture an image source shows in this frame, through its filter chain; prepared once per
    // frame and source (inputs with equal filter values at the time share one filtered frame).
    const SNvStoryboard3DPreparedSource& PrepareSource(SNvStoryboard3DFrame* frame,
                                                       const CNvStoryboard3DImageSource* source);

    std::shared_ptr<CNvStoryboard3DParseContext> m_parse; // contexts may hold it past the effect
    std::unique_ptr<CNvStoryboard3DResourcesPreloader> m_preloader;
    std::unique_ptr<CNvImageTextureCache> m_images;
    std::unique_ptr<CNvCafTextureCache> m_sequences;
    std::unique_ptr<CNvStoryboardFilterManager> m_filters;
    std::unique_ptr<CNv3DGeometryCache> m_geometry;
    CZebTexture* m_white = nullptr;
    CZebSampler* m_linear = nullptr;
    CZebBuffer* m_normalSign[2] = {nullptr, nullptr}; // 1.0 and −1.0
    std::map<PipelineKey, CZebGraphicsPipelineState*> m_pipelines;
    std::map<std::pair<int32_t, bool>, CZebBuffer*> m_uniforms;
    std::unique_ptr<CNvZebTextureArray> m_renderBuffers;
    // Device facts read when the renderer starts.
    bool m_multisampleBuffers = false;   // multisampled render buffers with a blit resolve
    bool m_multisampleToTexture = false; // drawing multisampled straight into a texture
    bool m_desktopGl = true;
    bool m_depth24 = false;
    bool m_depth32F = false;
    int32_t m_sampleCount = 1; // at most 4
    // Sources whose image failed, logged once each until they change.
    std::set<CNvString> m_failedSources;
};

NvResult NvCreateStoryboard3DEffectDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateStoryboard3DEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                                    uint8_t managerFlag, INvVideoEffect** effect);

// Called once at engine start with the other storyboard effects: "storyboard3d" is made through the
// factories above from then on.
void NvRegisterStoryboard3DEffect();
