#pragma once
// CNvStoryboard: the renderer of the "storyboard" effect. Each frame it makes the description of
// its parameters current in the effect context, evaluates it into layers at the frame's time,
// resolves each layer's picture (image files, the first and second input, group images), runs
// filter chains, and draws the layers with the layer programs, straight onto the target for the
// blend modes fixed-function blending does and through the compositor for the others. Text layers
// are drawn by the text renderer, glyph by glyph or as a layer image composited like a picture.
//
// Between frames the instance keeps an image cache and a frame-sequence cache; the engine's context
// update preloads a description's pictures into them, its preload step decodes (or only measures)
// its frame sequences within a budget, and a trim empties both.

#include "engine/effects/nv_base_video_effect.h"

#include <map>
#include <memory>
#include <set>

class CNvCafTextureCache;
class CNvImageTextureCache;
class CNvStoryboardEffectContext;
class CNvStoryboardFilterManager;
class CNvStoryboardLayerPrograms;
class CNvStoryboardParseContext;
class CNvStoryboardTextRenderer;
struct SNvStoryboardLayer;
struct SNvStoryboardLayerGroup;
struct SNvStoryboardRenderState;

class CNvStoryboard : public CNvBaseGPUVideoEffect
{
public:
    CNvStoryboard();

    // Makes the filter manager if there is none yet (the wipe uses the one of its storyboard).
    void EnsureFilterManager(INvVideoEffectResourceManager* manager);
    CNvStoryboardFilterManager* FilterManager() const { return m_filters.get(); }
    CNvStoryboardLayerPrograms* Programs() const { return m_programs.get(); }
    // The caches kept between frames (null before the renderer is initialised).
    const CNvImageTextureCache* ImageCache() const { return m_images.get(); }
    const CNvCafTextureCache* SequenceCache() const { return m_sequences.get(); }
    // The parse context its descriptions are read with (the wipe loads its mask through it too).
    CNvStoryboardParseContext* ParseContext() const { return m_parse; }
    // The text side (null before the renderer is initialised).
    CNvStoryboardTextRenderer* TextRenderer() const { return m_text.get(); }

protected:
    ~CNvStoryboard() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings, INvEffectContext* context,
                       int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void DoCleanupRenderer() override;
    void PreparePrograms() override;
    void OnTrimCachedResources() override;
    void SetCacheLimit(int64_t value) override;
    void OnUpdateContext(INvEffectContext* context, INvEffectSettings* settings, void* argument,
                         uint8_t flag) override;
    int64_t OnPreloadResources(INvEffectContext* context, INvEffectSettings* settings, uint32_t flags) override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output, INvEffectSettings* settings,
                          INvEffectContext* context, int32_t renderFlags) override;

private:
    bool PrepareFrame(INvVideoFrame* input, INvVideoFrame* output, INvEffectSettings* settings,
                      CNvStoryboardEffectContext* context, SNvStoryboardRenderState* state);
    void DrawEntries(SNvStoryboardRenderState* state, void* entries, CNvComPtr<INvVideoFrame>* target);
    CNvComPtr<INvVideoFrame> DrawTrackGroup(SNvStoryboardRenderState* state, SNvStoryboardLayerGroup* group);
    void DrawLayerToTarget(SNvStoryboardRenderState* state, SNvStoryboardLayer* layer, INvVideoFrame* image,
                           CNvComPtr<INvVideoFrame>* target);
    CNvComPtr<INvVideoFrame> ResolveLayerImage(SNvStoryboardRenderState* state, SNvStoryboardLayer* layer);
    CNvComPtr<INvVideoFrame> AllocateFrameLikeOutput(SNvStoryboardRenderState* state, bool clear);
    bool DrawBackgroundInput(SNvStoryboardRenderState* state, INvVideoFrame* input, int32_t kind);
    CNvComPtr<CZebTexture> SourceTexture(SNvStoryboardRenderState* state, const CNvString& source,
                                         bool frameSequence, double timeMs);
    CNvComPtr<CZebTexture> SequenceTexture(const CNvString& path, double timeMs, int32_t loopMode);
    CNvString ConfinedPath(const CNvString& source, const CNvString& resourceDir);
    CNvStoryboardEffectContext* CurrentDescriptionContext(INvEffectContext* context, INvEffectSettings* settings);
    void DrawTextLayerToTarget(SNvStoryboardRenderState* state, SNvStoryboardLayer* layer,
                               CNvComPtr<INvVideoFrame>* target);

    CNvStoryboardParseContext* m_parse; // counted
    std::unique_ptr<CNvStoryboardFilterManager> m_filters;
    std::unique_ptr<CNvStoryboardLayerPrograms> m_programs;
    std::unique_ptr<CNvImageTextureCache> m_images;
    std::unique_ptr<CNvCafTextureCache> m_sequences;
    std::unique_ptr<CNvStoryboardTextRenderer> m_text;
    std::set<CNvString> m_refusedSources;
};
