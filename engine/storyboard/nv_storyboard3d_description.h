#pragma once
// A 3D storyboard document: the scene's image sources, its objects (one view camera, layers, up to
// three lights, axes) with their parameter sets, and the parent links between objects. The reader
// never fails: each problem is logged and leaves out only the element concerned; IsInvalid tells the
// effect whether anything can be drawn. Links that would close a cycle are refused, so the world
// evaluation always ends; a document's objects, links and filters are bounded.

#include "engine/foundation/nv_types.h"
#include "engine/storyboard/nv_shared_object_cache.h"
#include "engine/storyboard/nv_storyboard3d_object.h"

#include <QMap>

#include <cstdint>
#include <memory>
#include <vector>

class CNvExpressionVarCtx;
class CNvStoryboardEffectCatalog;
class CNvStoryboardEffectElement;
class QXmlStreamReader;

enum : int32_t
{
    NV_SB3D_SOURCE_NONE = -1,
    NV_SB3D_SOURCE_IMAGE = 0,
    NV_SB3D_SOURCE_IMAGE_SEQUENCE = 2,
    NV_SB3D_SOURCE_INPUT1 = 3,
    NV_SB3D_SOURCE_INPUT2 = 4,
};

// What one document may hold; more is refused, logged.
constexpr int kNvSb3DMaxObjects = 1024;
constexpr int kNvSb3DMaxImageSources = 256;
constexpr int kNvSb3DMaxLinkTargets = 4096;
constexpr int kNvSb3DMaxFiltersPerSource = 32;

// One parse context per "storyboard3d" effect object: the catalogue with the 3D types, the name
// tables and the cache of descriptions read from files (keyed by path, shared by use count).
class CNvStoryboard3DParseContext : public std::enable_shared_from_this<CNvStoryboard3DParseContext>
{
public:
    CNvStoryboard3DParseContext();
    ~CNvStoryboard3DParseContext();
    CNvStoryboard3DParseContext(const CNvStoryboard3DParseContext&) = delete;
    CNvStoryboard3DParseContext& operator=(const CNvStoryboard3DParseContext&) = delete;

    CNvStoryboardEffectCatalog* Catalog() const { return m_catalog.get(); }
    CNvSharedObjectCache* DescriptionCache() const { return m_descriptions.get(); }
    // −1 (logged "Invalid geometry type <name>") for an unknown name.
    int32_t GeometryTypeFromName(const CNvString& name);
    // 0 (logged "Invalid blending mode <name>") for an unknown name.
    int32_t BlendingModeFromName(const CNvString& name);
    // 1..5 by name; anything else "plane".
    static CNvString GetGeometryTypeName(int32_t type);

private:
    std::unique_ptr<CNvStoryboardEffectCatalog> m_catalog;
    CNvHash<CNvString, int32_t> m_geometryTypes;
    CNvHash<CNvString, int32_t> m_blendingModes;
    std::unique_ptr<CNvSharedObjectCache> m_descriptions;
};

class CNvStoryboard3DImageSource
{
public:
    explicit CNvStoryboard3DImageSource(CNvStoryboard3DDescription* description) : description(description) {}
    ~CNvStoryboard3DImageSource();
    CNvStoryboard3DImageSource(const CNvStoryboard3DImageSource&) = delete;
    CNvStoryboard3DImageSource& operator=(const CNvStoryboard3DImageSource&) = delete;

    void Read(QXmlStreamReader* reader, bool twoInputs);

    CNvStoryboard3DDescription* description;
    CNvString id;
    int32_t kind = NV_SB3D_SOURCE_NONE;
    CNvString path;
    int32_t loopMode = 1;
    CNvList<CNvStoryboardEffectElement*> filters; // owned
};

class CNvStoryboard3DDescription
{
public:
    // Reads from the reader standing on the "storyboard3d" start tag; never null.
    static CNvStoryboard3DDescription* Parse(CNvStoryboard3DParseContext* context, QXmlStreamReader* reader,
                                             double clipDuration, bool twoInputs);
    ~CNvStoryboard3DDescription();
    CNvStoryboard3DDescription(const CNvStoryboard3DDescription&) = delete;
    CNvStoryboard3DDescription& operator=(const CNvStoryboard3DDescription&) = delete;

    bool IsInvalid() const;
    // Clears every evaluated mark and evaluates every world transform at the time.
    void EvaluateTransforms(double time, double aspectRatio, CNvExpressionVarCtx* variables);
    void Destroy();

    bool AddImageSource(CNvStoryboard3DImageSource* source);
    bool AddObject(CNvStoryboard3DObjectBase* object);

    CNvStoryboard3DParseContext* ParseContext() const { return m_context; }
    double ClipDuration() const { return m_clipDuration; }
    bool IsTwoInputs() const { return m_twoInputs; }
    double SceneHeight() const { return m_sceneHeight; }
    double Duration() const { return m_duration; }
    bool ZBuffer() const { return m_zBuffer; }
    bool AntiAliasing() const { return m_antiAliasing; }
    bool Stretch() const { return m_stretch; }
    int32_t ViewMode() const { return m_viewMode; }
    CNvStoryboard3DCamera* ViewCamera() const { return m_viewCamera; }
    const std::vector<CNvStoryboard3DCamera*>& Cameras() const { return m_cameras; }
    const std::vector<CNvStoryboard3DLayer*>& Layers() const { return m_layers; }
    const std::vector<CNvStoryboard3DLight*>& Lights() const { return m_lights; }
    const std::vector<CNvStoryboard3DAxis*>& Axes() const { return m_axes; }
    const QMap<CNvString, CNvStoryboard3DImageSource*>& ImageSources() const { return m_imageSources; }
    const QMap<CNvString, CNvStoryboard3DObjectBase*>& Objects() const { return m_objects; }
    CNvStoryboard3DObjectBase* FindObject(const CNvString& id) const { return m_objects.value(id); }

private:
    CNvStoryboard3DDescription(CNvStoryboard3DParseContext* context, double clipDuration, bool twoInputs);
    void ReadRoot(QXmlStreamReader* reader);
    void ReadImageSourceTable(QXmlStreamReader* reader);
    void ReadObjectTable(QXmlStreamReader* reader);
    void ReadLinker(QXmlStreamReader* reader);
    void ResolveLayerSources();
    void ResolveLinkers();

    CNvStoryboard3DParseContext* m_context;
    double m_clipDuration;
    bool m_twoInputs;
    double m_sceneHeight = 720;
    double m_duration = 1000;
    bool m_zBuffer = true;
    bool m_antiAliasing = false;
    bool m_stretch = false;
    int32_t m_viewMode = 0;
    QMap<CNvString, CNvStoryboard3DImageSource*> m_imageSources; // owned
    QMap<CNvString, CNvStoryboard3DObjectBase*> m_objects;       // owned
    CNvStoryboard3DCamera* m_viewCamera = nullptr;
    std::vector<CNvStoryboard3DCamera*> m_cameras;
    std::vector<CNvStoryboard3DLayer*> m_layers;
    std::vector<CNvStoryboard3DLight*> m_lights;
    std::vector<CNvStoryboard3DAxis*> m_axes;
    // Only while reading: linker id → target ids in the order first met.
    QMap<CNvString, CNvStringList> m_linkers;
    int m_linkTargetCount = 0;
    int64_t m_linkersWithoutId = 0; // the first is said as it is met, the rest counted at the end
    bool m_objectLimitLogged = false;
};
