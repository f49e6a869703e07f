/*
 * Builds a 3D scene from a storyboard3d XML element and holds it for rendering. Parse creates the
 * description and ReadRoot fills it: root attributes first, then the child tables in document
 * order, and references between elements last, so a layer or linker may name something that
 * appears later in the document. The two id maps own the image sources and objects; the typed
 * lists, the view camera and the parent links only point into them. After reading,
 * EvaluateTransforms has to run for a given time before world transforms are used for that time.
 */
#include "engine/storyboard/nv_storyboard3d_description.h"

#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_xml_children.h"
#include "engine/storyboard/nv_storyboard_xml_values.h"

#include <QXmlStreamReader>

namespace {

// Runs the element's own Destroy before the delete; null is accepted.
void DestroyElement(CNvStoryboardEffectElement* element)
{
    if (element) {
        element->Destroy();
        delete element;
    }
}

} // namespace

// The cache stores untyped pointers, so its deleter casts back to the real type; deleting through
// a void pointer would not run the description's destructor.
CNvStoryboard3DParseContext::CNvStoryboard3DParseContext()
    : m_catalog(std::make_unique<CNvStoryboardEffectCatalog>(true)),
      m_descriptions(std::make_unique<CNvSharedObjectCache>(
          [](void* object) { delete static_cast<CNvStoryboard3DDescription*>(object); }))
{
}

// The descriptions go before the catalogue their elements point into.
CNvStoryboard3DParseContext::~CNvStoryboard3DParseContext()
{
    // Member destruction would already take m_descriptions first because it is declared last; the
    // explicit reset keeps that order even if the declarations are rearranged.
    m_descriptions.reset();
}

// Looks the name up in a table filled on the first call. The numbers must stay the inverse of
// GetGeometryTypeName, so a new geometry needs an entry in both.
int32_t CNvStoryboard3DParseContext::GeometryTypeFromName(const CNvString& name)
{
    if (m_geometryTypes.isEmpty()) {
        m_geometryTypes.insert(QStringLiteral("plane"), 0);
        m_geometryTypes.insert(QStringLiteral("bilinearSurface"), 1);
        m_geometryTypes.insert(QStringLiteral("bicubicSurface"), 2);
        m_geometryTypes.insert(QStringLiteral("cube"), 3);
        m_geometryTypes.insert(QStringLiteral("sphere"), 4);
        m_geometryTypes.insert(QStringLiteral("geometryLoader"), 5);
    }
    auto it = m_geometryTypes.constFind(name);
    if (it == m_geometryTypes.constEnd()) {
        NvError() << "Invalid geometry type " << name;
        return -1;
    }
    return it.value();
}

int32_t CNvStoryboard3DParseContext::BlendingModeFromName(const CNvString& name)
{
    // A name's position in the array is its mode, so "multiply" is 1 and "exclusion" is 5. The
    // order matters outside this class too: RenderEffect tests for mode 1 when it decides whether
    // to skip a transparent layer.
    if (m_blendingModes.isEmpty()) {
        const char* names[] = {"normal", "multiply", "subtract", "screen", "add", "exclusion"};
        for (int32_t i = 0; i < 6; ++i)
            m_blendingModes.insert(QString::fromLatin1(names[i]), i);
    }
    auto it = m_blendingModes.constFind(name);
    if (it == m_blendingModes.constEnd()) {
        NvError() << "Invalid blending mode " << name;
        return 0;
    }
    return it.value();
}

// The default branch serves 0 and also the −1 that GeometryTypeFromName gives for an unknown name,
// so both come back as "plane".
CNvString CNvStoryboard3DParseContext::GetGeometryTypeName(int32_t type)
{
    switch (type) {
    case 1:
        return QStringLiteral("bilinearSurface");
    case 2:
        return QStringLiteral("bicubicSurface");
    case 3:
        return QStringLiteral("cube");
    case 4:
        return QStringLiteral("sphere");
    case 5:
        return QStringLiteral("geometryLoader");
    default:
        return QStringLiteral("plane");
    }
}

// The source owns the filter elements that Read appended, while the catalogue they were created
// with belongs to the parse context.
CNvStoryboard3DImageSource::~CNvStoryboard3DImageSource()
{
    for (CNvStoryboardEffectElement* e : filters)
        DestroyElement(e);
}

// Fills the source from its XML element. On a missing id or path it returns with kind still
// NV_SB3D_SOURCE_NONE, which is how ReadImageSourceTable knows to drop it. The early exits skip
// the rest of the element, so the reader is left ready for the next sibling.
void CNvStoryboard3DImageSource::Read(QXmlStreamReader* reader, bool twoInputs)
{
    const QXmlStreamAttributes attrs = reader->attributes();
    id = attrs.value(QLatin1String("id")).toString();
    if (id.isEmpty()) {
        NvError() << "Id is empty!";
        reader->skipCurrentElement();
        return;
    }
    path = attrs.value(QLatin1String("path")).toString();
    if (path.isEmpty()) {
        NvError() << "Path is empty!";
        reader->skipCurrentElement();
        return;
    }
    // ":1" and ":2" stand for the effect's input frames. With one input, ":2" leaves the kind at
    // NONE and the source is dropped; a layer that names it then finds no source and draws white.
    if (path == QLatin1String(":1")) {
        kind = NV_SB3D_SOURCE_INPUT1;
    } else if (path == QLatin1String(":2")) {
        if (twoInputs)
            kind = NV_SB3D_SOURCE_INPUT2;
    } else if (path.endsWith(QLatin1String(".caf"), Qt::CaseInsensitive)) {
        kind = NV_SB3D_SOURCE_IMAGE_SEQUENCE;
        // A missing or unknown cafLoopMode keeps the default of 1, the same value as "repeat".
        const QStringRef loop = attrs.value(QLatin1String("cafLoopMode"));
        if (loop == QLatin1String("repeat"))
            loopMode = 1;
        else if (loop == QLatin1String("mirror"))
            loopMode = 2;
        else if (loop == QLatin1String("repeatLastFrame"))
            loopMode = 3;
        else if (loop == QLatin1String("none"))
            loopMode = 0;
        else if (loop == QLatin1String("default"))
            loopMode = -1;
    } else {
        kind = NV_SB3D_SOURCE_IMAGE;
    }
    CNvStoryboardEffectCatalog* catalog = description->ParseContext()->Catalog();
    int seen = 0;
    while (NvSbNextChildElement(reader)) {
        if (reader->name() != QLatin1String("effect")) {
            reader->skipCurrentElement();
            continue;
        }
        // Counted as read, kept or not, so that no document makes the reader parse without end.
        if (++seen > kNvSb3DMaxFiltersPerSource) {
            // With a limit of 32 the message comes at the 33rd effect element and later ones are
            // skipped silently.
            if (seen == kNvSb3DMaxFiltersPerSource + 1)
                NvError() << "Image source " << id << " has more than " << kNvSb3DMaxFiltersPerSource
                          << " filters, the rest is left out";
            reader->skipCurrentElement();
            continue;
        }
        auto* element = new CNvStoryboardEffectElement(catalog);
        element->ParseStoryboardEffectElement(reader, description->ClipDuration());
        // Has to come before the category test, which dereferences EffectType().
        if (element->IsUntyped()) {
            DestroyElement(element);
            continue;
        }
        if (element->EffectType()->Category() != NV_SB_CATEGORY_FILTER) {
            NvError() << "Invalid effect category " << element->EffectType()->Category();
            DestroyElement(element);
            continue;
        }
        // The list now owns the element. Its order is the document order, in which the list is
        // later handed to the filter manager.
        filters.append(element);
    }
}

// The context is kept as a plain pointer and is not owned, so it must outlive the description.
CNvStoryboard3DDescription::CNvStoryboard3DDescription(CNvStoryboard3DParseContext* context, double clipDuration,
                                                       bool twoInputs)
    : m_context(context), m_clipDuration(clipDuration), m_twoInputs(twoInputs)
{
}

CNvStoryboard3DDescription::~CNvStoryboard3DDescription()
{
    // Destroy empties every container it deletes from, so a caller may have called it before
    // without a double delete here.
    Destroy();
}

// The caller owns the result. A document with errors still gives an object, so IsInvalid has to be
// asked before it is drawn.
CNvStoryboard3DDescription* CNvStoryboard3DDescription::Parse(CNvStoryboard3DParseContext* context,
                                                              QXmlStreamReader* reader, double clipDuration,
                                                              bool twoInputs)
{
    auto* description = new CNvStoryboard3DDescription(context, clipDuration, twoInputs);
    description->ReadRoot(reader);
    return description;
}

// Attributes come before the tables because AddObject sorts cameras by m_viewMode, which viewFrom
// sets here.
void CNvStoryboard3DDescription::ReadRoot(QXmlStreamReader* reader)
{
    const QXmlStreamAttributes attrs = reader->attributes();
    // A present attribute counts even when empty (it reads 0); a number that is not finite is
    // ignored so that it never reaches a projection.
    auto readDouble = [&](const char* name, double* value) {
        const QStringRef text = attrs.value(QLatin1String(name));
        if (attrs.hasAttribute(QLatin1String(name)) && !NvSbIsNonFiniteNumber(text))
            *value = text.toDouble();
    };
    // An empty sceneHeight replaces the default 720 with 0, and IsInvalid then rejects the scene.
    readDouble("sceneHeight", &m_sceneHeight);
    const bool hasDuration = attrs.hasAttribute(QLatin1String("duration"));
    readDouble("duration", &m_duration);
    if (attrs.hasAttribute(QLatin1String("zBuffer")))
        m_zBuffer = NvSbBool(attrs, "zBuffer");
    if (attrs.hasAttribute(QLatin1String("antiAliasing")))
        m_antiAliasing = NvSbBool(attrs, "antiAliasing");
    // Stretch counts only together with an explicit duration; otherwise it stays false and the
    // default 1000 ms is not stretched over the clip.
    if (hasDuration && attrs.hasAttribute(QLatin1String("stretch")))
        m_stretch = NvSbBool(attrs, "stretch");
    const QStringRef viewFrom = attrs.value(QLatin1String("viewFrom"));
    if (!viewFrom.isEmpty()) {
        static const char* const kViewer[] = {"viewerCamera", "front", "back", "left", "right", "top", "bottom"};
        bool known = false;
        // Mode 0 is the render camera and mode 1 covers all the viewer names. A missing, empty or
        // unknown viewFrom leaves mode 0.
        if (viewFrom == QLatin1String("renderCamera")) {
            m_viewMode = 0;
            known = true;
        }
        for (const char* name : kViewer) {
            if (viewFrom == QLatin1String(name)) {
                m_viewMode = 1;
                known = true;
            }
        }
        if (!known)
            NvError() << "Unknow storyboard 3d view from viewFrom = " << viewFrom.toString();
    }

    // A table may occur more than once: the limits and duplicate checks use members of the
    // description, so they hold across all tables of one kind.
    while (NvSbNextChildElement(reader)) {
        if (reader->name() == QLatin1String("imageSourceTable"))
            ReadImageSourceTable(reader);
        else if (reader->name() == QLatin1String("objectTable"))
            ReadObjectTable(reader);
        else if (reader->name() == QLatin1String("linkTable"))
            NvSbReadChildrenNamed(reader, "linker", [this, reader] { ReadLinker(reader); });
        else
            reader->skipCurrentElement();
    }
    // Runs after the whole document is read, since an objectTable may stand before the
    // imageSourceTable.
    ResolveLayerSources();
    // ReadLinker already logged the first one: five linkers without an id give that message and
    // then "4 more" here.
    if (m_linkersWithoutId > 1)
        NvError() << (m_linkersWithoutId - 1)
                  << " more linkers without an id in the same 3D storyboard description";
    // Needs the complete object map; the linker names have no use afterwards and are cleared.
    ResolveLinkers();
    m_linkers.clear();
    // A scene seen from anywhere but its render camera has no view camera and draws nothing: say so
    // once here rather than leave an empty picture unexplained.
    if (m_viewMode == 1 && !m_viewCamera)
        NvWarning() << "Storyboard 3d scene is viewed from a viewer camera: it has no render camera and draws nothing";
}

void CNvStoryboard3DDescription::ReadImageSourceTable(QXmlStreamReader* reader)
{
    while (NvSbNextChildElement(reader)) {
        if (reader->name() != QLatin1String("imageSource")) {
            reader->skipCurrentElement();
            continue;
        }
        if (m_imageSources.size() >= kNvSb3DMaxImageSources) {
            NvError() << "Storyboard 3d document has more than " << kNvSb3DMaxImageSources
                      << " image sources, the rest is left out";
            reader->skipCurrentElement();
            continue;
        }
        // The unique_ptr frees a refused source at the end of the iteration; release() is called
        // only once the map has taken it over.
        auto source = std::make_unique<CNvStoryboard3DImageSource>(this);
        source->Read(reader, m_twoInputs);
        if (source->kind == NV_SB3D_SOURCE_NONE || (source->kind == NV_SB3D_SOURCE_IMAGE && source->path.isEmpty()))
            continue;
        if (AddImageSource(source.get()))
            source.release();
    }
}

// True means that the map now owns the source. On false the caller keeps it, and the first source
// with a given id wins.
bool CNvStoryboard3DDescription::AddImageSource(CNvStoryboard3DImageSource* source)
{
    if (source->id.isEmpty())
        return false;
    if (m_imageSources.contains(source->id)) {
        NvError() << "Image source with id=" << source->id << " already existed!";
        return false;
    }
    m_imageSources.insert(source->id, source);
    return true;
}

void CNvStoryboard3DDescription::ReadObjectTable(QXmlStreamReader* reader)
{
    while (NvSbNextChildElement(reader)) {
        std::unique_ptr<CNvStoryboard3DObjectBase> object;
        if (reader->name() == QLatin1String("layer"))
            object = std::make_unique<CNvStoryboard3DLayer>(this);
        else if (reader->name() == QLatin1String("axis"))
            object = std::make_unique<CNvStoryboard3DAxis>(this);
        else if (reader->name() == QLatin1String("light"))
            object = std::make_unique<CNvStoryboard3DLight>(this);
        else if (reader->name() == QLatin1String("camera"))
            object = std::make_unique<CNvStoryboard3DCamera>(this);
        if (!object) {
            reader->skipCurrentElement();
            continue;
        }
        // Tested before ReadXml, so an element over the limit is skipped without being parsed.
        // Refused objects do not count, as AddObject takes them out of the map again.
        if (m_objects.size() >= kNvSb3DMaxObjects) {
            if (!m_objectLimitLogged)
                NvError() << "Storyboard 3d document has more than " << kNvSb3DMaxObjects
                          << " objects, the rest is left out";
            m_objectLimitLogged = true;
            reader->skipCurrentElement();
            continue;
        }
        object->ReadXml(reader, m_twoInputs);
        if (!object->IsInvalid() && AddObject(object.get()))
            object.release();
    }
}

// Enters the object in the owning map and then in the list of its kind. If the list refuses it,
// the map entry is undone, so false always leaves ownership with the caller.
bool CNvStoryboard3DDescription::AddObject(CNvStoryboard3DObjectBase* object)
{
    if (m_objects.contains(object->Id())) {
        NvError() << "Object with id=" << object->Id() << " already existed!";
        return false;
    }
    m_objects.insert(object->Id(), object);
    bool placed = true;
    switch (object->GetKind()) {
    case NV_SB3D_OBJECT_CAMERA: {
        auto* camera = static_cast<CNvStoryboard3DCamera*>(object);
        // In mode 0 the first camera becomes the view camera and a second is refused. In mode 1
        // only a camera with viewCameraMark can take that place; the others go to m_cameras, and
        // without a marked one IsInvalid reports the scene as undrawable.
        if (m_viewMode == 1 && !camera->viewCameraMark) {
            m_cameras.push_back(camera);
        } else if (m_viewCamera) {
            NvError() << "We can't have more than one view camera!";
            placed = false;
        } else {
            m_viewCamera = camera;
        }
        break;
    }
    case NV_SB3D_OBJECT_LAYER:
        m_layers.push_back(static_cast<CNvStoryboard3DLayer*>(object));
        break;
    case NV_SB3D_OBJECT_LIGHT:
        // Three is also the number of slots in SNvStoryboard3DLightUniforms, so both have to
        // change together.
        if (m_lights.size() >= 3) {
            NvError() << "We can't have more than " << 3 << " lights!";
            placed = false;
        } else {
            m_lights.push_back(static_cast<CNvStoryboard3DLight*>(object));
        }
        break;
    case NV_SB3D_OBJECT_AXIS:
        m_axes.push_back(static_cast<CNvStoryboard3DAxis*>(object));
        break;
    default:
        placed = false;
        break;
    }
    // Also frees the id, so a later object may still use it.
    if (!placed)
        m_objects.remove(object->Id());
    return placed;
}

// Only collects names: the objects may not have been read yet, so ResolveLinkers makes the links
// later.
void CNvStoryboard3DDescription::ReadLinker(QXmlStreamReader* reader)
{
    const CNvString id = reader->attributes().value(QLatin1String("id")).toString();
    if (id.isEmpty()) {
        if (m_linkersWithoutId++ == 0)
            NvError() << "Linker id is empty!";
        reader->skipCurrentElement();
        return;
    }
    // Linkers with the same id share one list, so their targets are merged. The entry is created
    // even when no target follows, and a missing linker object is then still reported.
    CNvStringList& targets = m_linkers[id];
    while (NvSbNextChildElement(reader)) {
        if (reader->name() == QLatin1String("target")) {
            const CNvString target = reader->attributes().value(QLatin1String("id")).toString();
            if (!target.isEmpty() && !targets.contains(target)) {
                if (m_linkTargetCount >= kNvSb3DMaxLinkTargets) {
                    // The increment makes this message appear once: the first target over the
                    // limit finds 4096 and leaves 4097, so later ones no longer match.
                    if (m_linkTargetCount++ == kNvSb3DMaxLinkTargets)
                        NvError() << "Storyboard 3d document has more than " << kNvSb3DMaxLinkTargets
                                  << " link targets, the rest is left out";
                } else {
                    targets.append(target);
                    ++m_linkTargetCount;
                }
            }
        }
        reader->skipCurrentElement();
    }
}

// QMap::value gives null for an id that is not in the map, so a layer with an unknown source ends
// up like one without a source.
void CNvStoryboard3DDescription::ResolveLayerSources()
{
    for (CNvStoryboard3DLayer* layer : m_layers)
        layer->imageSource = layer->sourceId.isEmpty() ? nullptr : m_imageSources.value(layer->sourceId);
}

void CNvStoryboard3DDescription::ResolveLinkers()
{
    // A description may name thousands of missing objects: the first few problems are said in full,
    // the rest are counted in one more line.
    constexpr int kReportedInFull = 8;
    int64_t problems = 0;
    // Counts every problem but logs the first eight: with 11 problems there are eight full lines
    // and one saying "3 more".
    const auto report = [&](const CNvString& line) {
        if (++problems <= kReportedInFull)
            NvError() << line;
    };
    // QMap iterates by key, so links are made in the order of linker ids, not of the document.
    // When several linkers name one target, SetParent is called last for the greatest id.
    for (auto it = m_linkers.constBegin(); it != m_linkers.constEnd(); ++it) {
        CNvStoryboard3DObjectBase* linker = m_objects.value(it.key());
        if (!linker) {
            report(QStringLiteral("Failed to find linker with id=") + it.key());
            continue;
        }
        for (const CNvString& targetId : it.value()) {
            if (targetId == it.key()) {
                report(QStringLiteral("Linker id and target id have the same name ") + targetId);
                continue;
            }
            CNvStoryboard3DObjectBase* target = m_objects.value(targetId);
            if (!target) {
                report(QStringLiteral("Failed to find target with id=") + targetId);
                continue;
            }
            // The target would become an ancestor of itself when it is already above the linker.
            bool cycle = false;
            // Walks from the linker up through its parents. If A is already the parent of B, a
            // linker B with target A meets A on the second step and is refused. The walk ends
            // because each earlier link passed the same test.
            for (CNvStoryboard3DObjectBase* p = linker; p; p = p->Parent()) {
                if (p == target) {
                    cycle = true;
                    break;
                }
            }
            if (cycle) {
                report(QStringLiteral("Linker ") + it.key() + QStringLiteral(" can't take ") + targetId +
                       QStringLiteral(" as a child: the link would close a cycle"));
                continue;
            }
            target->SetParent(linker);
        }
    }
    if (problems > kReportedInFull)
        NvError() << (problems - kReportedInFull)
                  << " more linker problems in the same 3D storyboard description";
}

// Written as !(height > 0) so that NaN is refused along with zero and negative heights. Callers
// may use ViewCamera() without a null test once this has returned false.
bool CNvStoryboard3DDescription::IsInvalid() const
{
    return !(m_sceneHeight > 0) || !m_viewCamera || m_layers.empty();
}

// All marks are cleared before the first evaluation; with a single loop, an object could meet a
// parent still marked as evaluated for the previous time.
void CNvStoryboard3DDescription::EvaluateTransforms(double time, double aspectRatio,
                                                    CNvExpressionVarCtx* variables)
{
    for (CNvStoryboard3DObjectBase* object : m_objects)
        object->ClearEvaluated();
    for (CNvStoryboard3DObjectBase* object : m_objects)
        object->EvaluateWorldTransform(time, aspectRatio, variables);
}

// Deletes through the two owning maps, then clears the pointers into them so that none is left
// dangling. A second call finds nothing to delete.
void CNvStoryboard3DDescription::Destroy()
{
    for (CNvStoryboard3DImageSource* source : m_imageSources)
        delete source;
    m_imageSources.clear();
    for (CNvStoryboard3DObjectBase* object : m_objects)
        delete object;
    m_objects.clear();
    m_viewCamera = nullptr;
    m_cameras.clear();
    m_layers.clear();
    m_lights.clear();
    m_axes.clear();
    m_linkers.clear();
}
