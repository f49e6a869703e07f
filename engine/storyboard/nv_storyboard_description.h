#pragma once
// A storyboard description: the XML scene (root "storyboard") of tracks (an image, a frame sequence,
// the input video, an external image or input, or text) and nested track groups, each with a clip
// time range in milliseconds, a rectangle in centred y-up scene units, a blending mode and effect
// elements. ParseStoryboardDescription reads it once into CNvStoryboardDescription, which is never
// changed afterwards (the scene size override aside) and may be shared through the parse context's
// cache; BuildLayerList evaluates it at a time into the layers to draw.
//
// The reader never fails as a whole: a faulty track, group, wipe track or effect is logged and left
// out. Package files are outside input: group nesting past kMaxGroupNesting levels is refused, and
// times near the int32 limits saturate instead of wrapping.
//
// One parse context (catalogue, blend-mode names, cache) serves one thread at a time; a finished
// description is read-only, but evaluating it writes the effect elements' TIME variable and random
// state, so one description is evaluated by one thread at a time.

#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_types.h"
#include "engine/storyboard/nv_shared_object_cache.h"

#include <QSet>
#include <QXmlStreamReader>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

class CNvExpressionVarCtx;
class CNvStoryboardDescription;
class CNvStoryboardEffectCatalog;
class CNvStoryboardEffectElement;
struct SNvStoryboardLayer;
struct SNvStoryboardLayerEntry;
struct SNvStoryboardTextStyle;
struct SNvStoryboardTrackGroup;

using CNvStoryboardEffectList = CNvList<CNvStoryboardEffectElement*>;

enum ENvStoryboardSourceKind : int32_t
{
    NV_SB_SOURCE_IMAGE = 0,
    NV_SB_SOURCE_EXTERNAL_IMAGE = 1,
    NV_SB_SOURCE_FRAME_SEQUENCE = 2,
    NV_SB_SOURCE_INPUT_VIDEO = 3,
    NV_SB_SOURCE_EXTERNAL_INPUT = 5,
    NV_SB_SOURCE_TEXT = 6,
};

enum ENvStoryboardParseFlags : int32_t
{
    NV_SB_PARSE_WIPE = 1,        // a wipe transition's description
    NV_SB_PARSE_STRETCH_ALL = 2, // every track stretches
};

struct SNvStoryboardTrack;

// One child of the description or of a group: a track or a nested group, owned.
struct SNvStoryboardChild
{
    std::unique_ptr<SNvStoryboardTrack> track;
    std::unique_ptr<SNvStoryboardTrackGroup> group;
    bool IsGroup() const { return group != nullptr; }

    SNvStoryboardChild();
    SNvStoryboardChild(SNvStoryboardChild&&) noexcept;
    SNvStoryboardChild& operator=(SNvStoryboardChild&&) noexcept;
    ~SNvStoryboardChild();
};

struct SNvStoryboardTrack
{
    CNvStoryboardDescription* description = nullptr;
    int32_t isText = 0;
    CNvString source;
    CNvString sourceGroupName;
    int32_t sourceKind = NV_SB_SOURCE_IMAGE;
    int32_t externalIndex = 0;
    int32_t cafLoopMode = 0; // -1 default, 0 none, 1 repeat, 2 mirror, 3 repeat last frame
    std::unique_ptr<SNvStoryboardTextStyle> textStyle;
    CNvRectF rect{0, 0, 0, 0};
    bool roiPresent = false;
    int32_t roiMode = 2;
    CNvRectF startRoi{-1, 1, 1, -1};
    CNvRectF endRoi{-1, 1, 1, -1};
    float roiWidth = 0;
    float roiHeight = 0;
    float roiDuration = 0;
    int32_t clipStart = 0;
    int32_t clipEnd = 0;
    bool repeat = false;
    int32_t repeatInterval = 0;
    bool stretch = false;
    int32_t blendingMode = 0;
    bool disableAntiAliasing = false;
    bool captionConstraint = false;
    bool hasGlyphMotion = false;
    int32_t vertAlignToGlyph = 5;
    int32_t horAlignToGlyph = 1;
    int32_t glyphMotionMode = 0;
    float offsetToGlyph = 0;
    float heightMapToGlyph = 0;
    int32_t frameIntervalPerGlyphInCaf = -1;
    int32_t captionRole = 0;
    CNvStoryboardEffectList alphaPatternEffects; // owned
    CNvStoryboardEffectList transformEffects;    // owned
    CNvStoryboardEffectList filterEffects;       // owned

    SNvStoryboardTrack();
    ~SNvStoryboardTrack();
    SNvStoryboardTrack(const SNvStoryboardTrack&) = delete;
    SNvStoryboardTrack& operator=(const SNvStoryboardTrack&) = delete;
};

struct SNvStoryboardTrackGroup
{
    CNvStoryboardDescription* description = nullptr;
    int32_t duration = 0;
    bool stretch = false;
    bool disableAntiAliasing = false;
    std::vector<SNvStoryboardChild> children;
    CNvStoryboardEffectElement* alphaPatternEffect = nullptr; // owned
    CNvStoryboardEffectList transformEffects;                 // owned
    CNvStoryboardEffectList filterEffects;                    // owned

    SNvStoryboardTrackGroup() = default;
    ~SNvStoryboardTrackGroup();
    SNvStoryboardTrackGroup(const SNvStoryboardTrackGroup&) = delete;
    SNvStoryboardTrackGroup& operator=(const SNvStoryboardTrackGroup&) = delete;
};

// A frame-sequence source the renderer preloads.
struct SNvStoryboardCafSource
{
    CNvString path;
    void* frames = nullptr;
    int32_t loopMode = 0;
};

// Caption role window: the effect's end and the lengths of its in- and out-animations, in ms.
struct SNvStoryboardCaptionWindow
{
    double end = 0;
    double inDuration = 0;
    double outDuration = 0;
};

// Counted: an effect context that holds a description from the cache holds the parse context the
// description came from, so that it gives the description back there even after the effect that
// made the parse context is gone. A context made on the stack or owned by a unique pointer simply
// never has its first count released; its holders must then be gone before it.
class CNvStoryboardParseContext
{
public:
    CNvStoryboardParseContext();
    ~CNvStoryboardParseContext();
    // Both answer the count after the change; the last Release deletes the context.
    int32_t AddRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t Release()
    {
        const int32_t after = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (after == 0)
            delete this;
        return after;
    }
    CNvStoryboardParseContext(const CNvStoryboardParseContext&) = delete;
    CNvStoryboardParseContext& operator=(const CNvStoryboardParseContext&) = delete;

    CNvStoryboardEffectCatalog* Catalog() const { return m_catalog.get(); }
    // Descriptions read from files, keyed by path; destroying the context destroys those still held.
    CNvSharedObjectCache* DescriptionCache() const { return m_cache.get(); }

private:
    friend int32_t BlendingModeFromName(CNvStoryboardParseContext* context, const CNvString& name);

    std::unique_ptr<CNvStoryboardEffectCatalog> m_catalog;
    bool m_blendNamesFilled = false;
    CNvMap<CNvString, int32_t> m_blendNames;
    std::unique_ptr<CNvSharedObjectCache> m_cache;
    std::atomic<int32_t> m_refCount{1};
};

class CNvStoryboardDescription
{
public:
    static constexpr int32_t kMaxGroupNesting = 64;

    explicit CNvStoryboardDescription(CNvStoryboardParseContext* context) : parseContext(context) {}
    ~CNvStoryboardDescription();
    CNvStoryboardDescription(const CNvStoryboardDescription&) = delete;
    CNvStoryboardDescription& operator=(const CNvStoryboardDescription&) = delete;

    bool IsEmpty() const;
    // Appends every frame-sequence track (nested ones included) in document order.
    void CollectCafSources(CNvList<SNvStoryboardCafSource>* sources) const;
    void Destroy();

    // Appends the layers to draw at `time` (ms), bottom first. The caller owns the entries.
    void BuildLayerList(double time, const SNvStoryboardCaptionWindow* window, float opacity,
                        double timeScale, CNvExpressionVarCtx* variables,
                        CNvList<SNvStoryboardLayerEntry>* layers);
    // The wipe tracks as layers (owned by the caller), or null when the description has none.
    SNvStoryboardLayer* EvaluateWipeSrcTrack(double time, CNvExpressionVarCtx* variables);
    SNvStoryboardLayer* EvaluateWipeDstTrack(double time, CNvExpressionVarCtx* variables);

    CNvStoryboardParseContext* parseContext;
    double sceneWidth = 0;
    double sceneHeight = 0;
    CNvRectF sceneRect{0, 0, 0, 0};
    double sceneWidthOverride = 0;
    double sceneHeightOverride = 0;
    bool hasSceneSizeOverride = false;
    double duration = 0;
    int32_t posterTime = 0;
    double stickerCenterX = 0;
    double stickerCenterY = 0;
    int32_t stickerPosterTimeHint = 0;
    std::vector<SNvStoryboardChild> children;
    bool wipeSrcPresent = false;
    bool wipeDstPresent = false;
    CNvStoryboardEffectList wipeSrcEffects; // owned
    CNvStoryboardEffectList wipeDstEffects; // owned
    QSet<CNvString> imageFiles;
    QSet<qint64> externalImageNumbers;
    std::deque<SNvStoryboardTrack*> textTracks;
    bool usesInputVideo = false;
    bool hasGlyphMotion = false;
};

// Reads the "storyboard" element the reader stands on, up to its end; never null, owned by the caller.
CNvStoryboardDescription* ParseStoryboardDescription(CNvStoryboardParseContext* context,
                                                     QXmlStreamReader* reader, int32_t flags);
// Blend-mode number of a name; an unknown name logs "Invalid blending mode <name>" and gives 0.
int32_t BlendingModeFromName(CNvStoryboardParseContext* context, const CNvString& name);
// File an effect element by its type; false refuses it (the caller destroys it).
bool AddTrackEffect(SNvStoryboardTrack* track, CNvStoryboardEffectElement* effect);
bool AddGroupEffect(SNvStoryboardTrackGroup* group, CNvStoryboardEffectElement* effect);
