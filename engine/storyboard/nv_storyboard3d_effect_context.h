#pragma once
// What one "storyboard3d" effect instance keeps from frame to frame: its current scene description
// (shared through the parse context's cache when read from a file, owned when read from text), the
// instance contexts of its filters, its expression variables and, for real-time playback, the images
// and image-sequence frames decoded ahead by the effect's preloader thread.
//
// Threads: everything runs on the render thread except Preload, which the "sb3d preloader" thread
// runs while the context is its current one. A description is never released while the preloader
// reads it: the release first takes the context out of the queue or waits for the running preload.

#include "engine/effects/nv_effect_context.h"
#include "engine/foundation/nv_types.h"

#include <atomic>
#include <memory>

class CNvCafCacheManager;
class CNvExpressionVarCtx;
class CNvFxArbitraryData;
class CNvStoryboard3DDescription;
class CNvStoryboard3DImageCache;
class CNvStoryboard3DParseContext;
class CNvStoryboard3DResourcesPreloader;
class CNvStoryboardInstanceContextCache;
class CNvWaitObject;
class QByteArray;

enum : int32_t
{
    NV_SB3D_PRELOAD_NONE = 0,
    NV_SB3D_PRELOAD_QUEUED = 1, // queued or running
    NV_SB3D_PRELOAD_DONE = 2,
};

// The image-cache capacity and the image-sequence frames warmed per sequence by a preload.
constexpr int kNvSb3DPreloadImageCapacity = 128;
constexpr int kNvSb3DPreloadSequenceFrames = 10;

// The folder prefix scene paths are resolved against: empty when the application uses paths as they
// stand; else the resource folder, or the description file's folder, with a slash; a description
// from text without a resource folder resolves against the resources (":/"), never the file-system
// root.
CNvString NvStoryboard3DResourcePrefix(bool absolutePaths, const CNvString& resourceDir, bool fromFile,
                                       const CNvString& descriptionFolder);
// prefix + name, or empty (logged once per call) when the name climbs out of the prefix's folder or
// names an absolute place; with an empty prefix (absolute paths allowed) the name as it stands.
CNvString NvStoryboard3DResolveResourcePath(const CNvString& prefix, const CNvString& name);

class CNvStoryboard3DEffectContext : public CNvBaseEffectContext
{
public:
    explicit CNvStoryboard3DEffectContext(INvEffectDescriptor* owner);

    // Real-time (playback) contexts are made with a non-zero creation flag.
    bool IsRealtime() const { return const_cast<CNvStoryboard3DEffectContext*>(this)->GetCreationFlag() != 0; }

    void LoadDescriptionFile(CNvStoryboard3DParseContext* parseContext, const CNvString& path, double clipDuration,
                             bool twoInputs, bool clearCaches);
    void LoadDescriptionString(CNvStoryboard3DParseContext* parseContext, const CNvString& text,
                               double clipDuration, bool twoInputs, bool clearCaches);
    void ReleaseDescription(bool clearCaches);
    void UpdateExpressionVariables(CNvFxArbitraryData* source);

    int32_t GetPreloadState() const { return m_preloadState.load(); }
    // Takes the context out of its preloader's queue, or waits for its running preload.
    void CancelPreload();
    // Preloader thread: decodes the images and first sequence frames of the current description
    // against the prefix copied when the context was queued.
    void Preload(const CNvString& prefix);

    void SetResourcePrefix(const CNvString& prefix) { m_resourcePrefix = prefix; }
    const CNvString& ResourcePrefix() const { return m_resourcePrefix; }

    CNvStoryboard3DDescription* Description() const { return m_description; }
    CNvStoryboardInstanceContextCache* InstanceContexts() const { return m_instanceContexts.get(); }
    CNvExpressionVarCtx* ExpressionVariables() const { return m_variables; }
    CNvStoryboard3DImageCache* ImageCache() const { return m_imageCache.get(); }
    CNvCafCacheManager* SequenceCache() const { return m_sequenceCache.get(); }
    bool FromFile() const { return m_fromFile; }
    const CNvString& DescriptionPath() const { return m_path; }
    const CNvString& DescriptionFolder() const { return m_folder; }
    const CNvString& DescriptionText() const { return m_text; }
    CNvStoryboard3DResourcesPreloader* Preloader() const { return m_preloader.load(); }

protected:
    ~CNvStoryboard3DEffectContext() override;
    void ResetState() override;
    void ReleaseResources() override;

private:
    friend class CNvStoryboard3DResourcesPreloader;
    // Releases a description read through another parse context (another effect object) first.
    void UseParseContext(CNvStoryboard3DParseContext* parseContext, bool clearCaches);
    void ResetInstanceContextCache();
    static CNvStoryboard3DDescription* ReadDescription(CNvStoryboard3DParseContext* parseContext,
                                                       const QByteArray* bytes, const QString* text,
                                                       double clipDuration, bool twoInputs);

    bool m_fromFile = true;
    CNvStoryboard3DParseContext* m_parseContext = nullptr;
    // Keeps the parse context (its catalogue and description cache) alive while this context holds
    // one of its descriptions, when the effect that made it goes first; empty for a parse context
    // not owned by a shared pointer.
    std::shared_ptr<CNvStoryboard3DParseContext> m_parseHold;
    CNvStoryboard3DDescription* m_description = nullptr;
    std::unique_ptr<CNvStoryboardInstanceContextCache> m_instanceContexts;
    CNvString m_path;
    CNvString m_folder;
    CNvString m_text;
    CNvString m_resourcePrefix;
    CNvString m_unreadablePath; // the last description file that could not be read
    CNvExpressionVarCtx* m_variables;
    std::unique_ptr<CNvStoryboard3DImageCache> m_imageCache;
    std::unique_ptr<CNvCafCacheManager> m_sequenceCache;
    std::atomic<CNvStoryboard3DResourcesPreloader*> m_preloader{nullptr};
    std::atomic<int32_t> m_preloadState{NV_SB3D_PRELOAD_NONE};
    std::unique_ptr<CNvWaitObject> m_preloadDone;
};
