#pragma once
// Storyboard filter chains: the table tying storyboard filter names to the engine's internal video
// effects, the filter base every filter class derives from, and the filter manager that a storyboard
// effect instance makes once on its rendering thread. The manager holds one filter object per filter
// type, runs a layer's chain of filter elements over a GPU frame, prepares image layers (display
// rotation, zoom and region motion) before their chain and composites layer frames through the
// engine's GPU compositor. Everything here belongs to the rendering thread; nothing locks.

#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_types.h"
#include "engine/media/frames/nv_video_frame.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

class CNvStoryboardEffectCatalog;
class CNvStoryboardEffectElement;
class CNvStoryboardEffectInstanceContext;
class CNvStoryboardEffectType;
class CNvStoryboardInstanceContextCache;
class CZebTexture;
class INvEffectSettings;
class INvVideoEffect;
class INvVideoEffectResourceManager;

// The internal effect behind a storyboard filter name: "plugin video fx" for "plugin:" names, empty
// for the filters that draw with programs of their own and for names outside the table.
CNvByteArray StoryboardFilterInternalEffectName(const CNvString& filterName);
// Every internal effect of the table in order (rows without one skipped), then "plugin video fx":
// the sub-effect names of the storyboard descriptors.
void AppendStoryboardFilterEffectNames(CNvList<CNvByteArray>* names);
// The storyboard filter names of the table in order.
void AppendStoryboardFilterNames(CNvList<CNvString>* names);

// The smallest rectangle {x, y, width, height} holding both; one with width and height 0 is empty.
struct SNvRectXYWH
{
    float x, y, width, height;
};
SNvRectXYWH NvUniteRectF(const SNvRectXYWH& a, const SNvRectXYWH& b);

struct SNvStoryboardFilterRenderInfo
{
    double time = 0;
    float hdrGain = 1;
    SNvImagePosition imagePosition{0, 0, 0, 0};
    SNvRational pixelAspectRatio{0, 0};
};

class CNvStoryboardFilterBase
{
public:
    virtual ~CNvStoryboardFilterBase() = default;
};

class CNvStoryboardBaseFilter : public CNvStoryboardFilterBase
{
public:
    CNvStoryboardBaseFilter(const CNvStoryboardEffectType* type, INvVideoEffectResourceManager* renderHost);
    ~CNvStoryboardBaseFilter() override;

    virtual bool InitRenderer(INvVideoEffect* /*owner*/) { return true; }
    virtual void CleanupRenderer() {}
    virtual void PrecompilePrograms() {}
    virtual bool IsIdentity(CNvStoryboardEffectInstanceContext* /*context*/,
                            const SNvStoryboardFilterRenderInfo& /*info*/, INvVideoFrame* /*input*/)
    {
        return false;
    }
    virtual bool Render(CNvStoryboardEffectInstanceContext* context, INvVideoFrame* input,
                        const SNvStoryboardFilterRenderInfo& info, INvVideoFrame* output) = 0;
    virtual void TrimResources() {}
    virtual void ApplyParams(CNvStoryboardEffectInstanceContext* /*context*/, double /*time*/,
                             INvEffectSettings* /*settings*/)
    {
    }

    void SetOwner(INvVideoEffect* owner) { m_owner = owner; }
    INvVideoEffect* Owner() const { return m_owner; }
    void SetResourceFolder(const CNvString& folder) { m_resourceFolder = folder; }
    const CNvString& ResourceFolder() const { return m_resourceFolder; }
    const CNvStoryboardEffectType* EffectType() const { return m_type; }
    INvVideoEffectResourceManager* RenderHost() const { return m_renderHost; }
    INvVideoFrameAllocator* FrameAllocator() const { return m_allocator; }

    // The owner's named sub-effect (with a reference), or null; a missing one is said once per
    // filter (the filter then passes its input on).
    void GetInternalEffect(const CNvByteArray& name, INvVideoEffect** effect) const;
    void FillEffectSettings(CNvStoryboardEffectInstanceContext* context, const SNvStoryboardFilterRenderInfo& info,
                            INvEffectSettings* settings);
    bool IsIdentityAt(CNvStoryboardEffectInstanceContext* context, double time, INvVideoFrame* input);
    bool RenderChecked(CNvStoryboardEffectInstanceContext* context, double time, float hdrGain, INvVideoFrame* input,
                       INvVideoFrame* output);

private:
    const CNvStoryboardEffectType* m_type;
    INvVideoEffectResourceManager* m_renderHost;
    INvVideoFrameAllocator* m_allocator = nullptr;
    CNvString m_resourceFolder;
    INvVideoEffect* m_owner = nullptr;
    mutable std::atomic<bool> m_missingEffectReported{false};
};

// A class registered under an element name (a "plugin:" factory under "plugin:") is made in place
// of the member of the filter table; a name neither knows gets no filter, and its elements pass
// through.
using NvStoryboardFilterFactory =
    std::function<CNvStoryboardBaseFilter*(const CNvStoryboardEffectType* type, INvVideoEffectResourceManager* host)>;
void NvRegisterStoryboardFilterClass(const CNvString& elementName, NvStoryboardFilterFactory factory);
void NvUnregisterStoryboardFilterClass(const CNvString& elementName);

// The region-of-interest block of an image layer.
struct SNvStoryboardImageMotion
{
    bool enabled = false;
    int32_t mode = 0;
    CNvRectF startRegion{-1, 1, 1, -1};
    CNvRectF endRegion{-1, 1, 1, -1};
    float width = 0;
    float height = 0;
    float duration = 0;
    int32_t displayRotation = 0;
    float scale = 1;
};

class CNvStoryboardFilterManager
{
public:
    static CNvStoryboardFilterManager* Create(INvVideoEffect* owner, CNvStoryboardEffectCatalog* catalog,
                                              INvVideoEffectResourceManager* renderHost);
    ~CNvStoryboardFilterManager();

    CNvStoryboardBaseFilter* CreateFilter(const CNvStoryboardEffectType* type);
    void AddFilters(const CNvList<const CNvStoryboardEffectType*>& types, INvVideoEffect* owner);
    void Destroy();
    void PrepareFilters();
    void TrimFilterResources();
    CNvStoryboardBaseFilter* FindFilter(const CNvString& name) const;
    int32_t FilterCount() const { return int32_t(m_filters.size()); }

    void ApplyFilters(const CNvList<CNvStoryboardEffectElement*>& elements, CNvStoryboardInstanceContextCache* cache,
                      double time, float hdrGain, const CNvString& resourceFolder, INvVideoFrame* input,
                      const CNvRectF& sceneBounding, INvVideoFrame** out);
    void ApplyFiltersToLayerImage(const CNvList<CNvStoryboardEffectElement*>& elements,
                                  CNvStoryboardInstanceContextCache* cache, double time, float hdrGain,
                                  const CNvString& resourceFolder, CZebTexture* texture, const CNvRectF& layerRect,
                                  const SNvStoryboardImageMotion* motion, INvVideoFrame** out);
    void ApplyDisplayRotation(INvVideoFrame* frame, INvVideoFrame** out);
    // True when the compositor drew the output; false leaves it undrawn (no compositor or a failed
    // render), so that callers do not use it.
    bool CompositeLayers(INvVideoFrame** inputs, int32_t count, double time, const CNvList<int32_t>& blendingModes,
                         INvVideoFrame* output);
    int32_t BlendModeId(int32_t blendingMode);

private:
    explicit CNvStoryboardFilterManager(INvVideoEffectResourceManager* renderHost);

    INvVideoEffectResourceManager* m_renderHost = nullptr;
    INvVideoFrameAllocator* m_allocator = nullptr;
    std::map<CNvString, std::unique_ptr<CNvStoryboardBaseFilter>> m_filters;
    std::set<CNvString> m_reportedMissing;
    bool m_blendMapReady = false;
    std::map<int32_t, int32_t> m_blendMap;
};

// The four-float frame property that filters read: the scene rectangle {left, top, right, bottom}
// (y up) the frame covers.
constexpr const char NV_FRAME_PROPERTY_SCENE_BOUNDING[] = "scene-bounding";
