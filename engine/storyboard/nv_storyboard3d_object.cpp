/*
 * Reads the cameras, layers, lights and axes of a 3D scene from XML and turns their animated
 * parameters into world matrices. Each ReadXml takes the id and its own attributes first, then
 * hands over to ReadChildren, which fills m_paramSet and, for a layer, m_geometryParamSet. At draw
 * time EvaluateWorldTransform asks the concrete kind for its local matrix, which ComposeTransform
 * builds from a table of channel names, and multiplies it onto the parent's. An element that is
 * given up early is skipped to its end, so the reader stays in step with the document.
 */
#include "engine/storyboard/nv_storyboard3d_object.h"

#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_storyboard3d_description.h"
#include "engine/storyboard/nv_storyboard_effect_catalog.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"
#include "engine/storyboard/nv_storyboard_xml_children.h"
#include "engine/storyboard/nv_storyboard_xml_values.h"

#include <QXmlStreamReader>

#include <cmath>

namespace {

// The position in these tables is the meaning: 0 to 2 translate, 3 to 5 rotate, 6 to 8 scale and 9
// to 11 anchor. ComposeTransform depends on that order, and a null name marks a channel the kind
// does not have.
const char* const kLayerChannels[12] = {"transX", "transY", "transZ", "rotX",    "rotY",    "rotZ",
                                        "scaleX", "scaleY", "scaleZ", "anchorX", "anchorY", "anchorZ"};
const char* const kCameraChannels[12] = {"transX",  "transY",  "transZ",  "rotX", "rotY", "rotZ", nullptr,
                                         nullptr,   nullptr,   "anchorX", "anchorY", "anchorZ"};
// Without scale names the camera's matrix is never scaled, though a parent can still bring scaling
// into its world transform.
const char* const kPointLightChannels[12] = {"transX", "transY", "transZ", nullptr, nullptr, nullptr,
                                             nullptr,  nullptr,  nullptr,  nullptr, nullptr, nullptr};
const char* const kDirectionalLightChannels[12] = {"transX", "transY", "transZ", "rotX",  "rotY",  "rotZ",
                                                   nullptr,  nullptr,  nullptr,  nullptr, nullptr, nullptr};

// Takes the pointer by reference and nulls it, so the slot reads as empty afterwards and a second
// call does nothing.
void DestroyElement(CNvStoryboardEffectElement*& element)
{
    if (element) {
        element->Destroy();
        delete element;
        element = nullptr;
    }
}

float ReadFloat(const QXmlStreamAttributes& attrs, const char* name, float fallback)
{
    return float(NvSbRealOr(attrs, name, fallback));
}

} // namespace

CNvStoryboard3DObjectBase::CNvStoryboard3DObjectBase(CNvStoryboard3DDescription* description)
    : m_description(description)
{
}

CNvStoryboard3DObjectBase::~CNvStoryboard3DObjectBase()
{
    DestroyElement(m_paramSet);
    DestroyElement(m_geometryParamSet);
}

// True for an object that can't be used: it has no id, or no parameter set with a known type. This
// is how a failed ReadXml shows afterwards.
bool CNvStoryboard3DObjectBase::BaseInvalid() const
{
    return m_id.isEmpty() || !m_paramSet || m_paramSet->IsUntyped();
}

double CNvStoryboard3DObjectBase::FloatParam(const char* name, double time, CNvExpressionVarCtx* variables) const
{
    if (!m_paramSet)
        return 0;
    return m_paramSet->GetFloatParam(QString::fromLatin1(name), time, variables);
}

// On false the element has already been skipped to its end, so the caller must return without
// touching the reader again.
bool CNvStoryboard3DObjectBase::ReadBaseAttributes(QXmlStreamReader* reader, bool readSelected)
{
    const QXmlStreamAttributes attrs = reader->attributes();
    m_id = attrs.value(QLatin1String("id")).toString();
    if (m_id.isEmpty()) {
        NvError() << "Id is empty!";
        reader->skipCurrentElement();
        return false;
    }
    if (readSelected)
        m_selected = NvSbBool(attrs, "selected");
    return true;
}

// An unknown type leaves *set as it was. For the slots ReadChildren passes, that is null, which
// the validity checks then report.
bool CNvStoryboard3DObjectBase::CreateDefaultParamSet(const CNvString& type, CNvStoryboardEffectElement** set)
{
    CNvStoryboardEffectCatalog* catalog = m_description->ParseContext()->Catalog();
    const CNvStoryboardEffectType* effectType = catalog->FindType(type);
    if (!effectType) {
        NvError() << "Invalid effect name " << type;
        return false;
    }
    *set = new CNvStoryboardEffectElement(catalog, effectType);
    return true;
}

void CNvStoryboard3DObjectBase::ReadChildren(QXmlStreamReader* reader, const CNvString& paramType,
                                             const CNvString& geometryType)
{
    CNvStoryboardEffectCatalog* catalog = m_description->ParseContext()->Catalog();
    const double clipDuration = m_description->ClipDuration();
    // Every pass has to use up the child it was given, by parsing or by skipping it; otherwise the
    // descendants of an ignored element would be taken for children of this object.
    while (NvSbNextChildElement(reader)) {
        const bool isParamSet = reader->name() == QLatin1String("paramSet");
        // An empty geometryType means that the object has no geometry, and a geometryParamSet
        // element is then skipped like any unknown one.
        const bool isGeometrySet = !geometryType.isEmpty() && reader->name() == QLatin1String("geometryParamSet");
        if (isParamSet || isGeometrySet) {
            // A reference to the member, so the assignment below fills the right one of the two.
            CNvStoryboardEffectElement*& slot = isParamSet ? m_paramSet : m_geometryParamSet;
            // The first usable set wins; a later duplicate is logged and skipped.
            if (slot) {
                NvError() << (isParamSet ? "You can't have more than one internal effect!"
                                         : "You can't have more than one geometry effect!");
                reader->skipCurrentElement();
                continue;
            }
            auto* element = new CNvStoryboardEffectElement(catalog);
            element->ParseStoryboardEffectElement(reader, clipDuration, isParamSet ? paramType : geometryType,
                                                  isParamSet ? QStringLiteral("paramSet")
                                                             : QStringLiteral("geometryParamSet"));
            // DestroyElement also nulls the local pointer, so the slot stays empty. A later set
            // may still fill it, and failing that the default made after the loop does.
            if (element->IsUntyped())
                DestroyElement(element);
            slot = element;
            continue;
        }
        reader->skipCurrentElement();
    }
    // Runs after the loop, so that defaults only fill slots the XML left empty.
    if (!m_paramSet)
        CreateDefaultParamSet(paramType, &m_paramSet);
    if (!geometryType.isEmpty() && !m_geometryParamSet)
        CreateDefaultParamSet(geometryType, &m_geometryParamSet);
}

// Appends to the given matrix instead of resetting it, and leaves it untouched when there is no
// parameter set. A point is moved by the negative anchor, scaled, turned about x, y and z, then
// moved back and translated. With anchor x = 10 and scale 2, a point at 12 goes to 2, 4 and
// finally 14, while one at 10 stays put.
void CNvStoryboard3DObjectBase::ComposeTransform(const char* const names[12], double time,
                                                 CNvExpressionVarCtx* variables, CNvMatrix4x4* matrix) const
{
    if (!m_paramSet)
        return;
    double v[12];
    // A missing channel reads 0, which is neutral for moves and turns but not for scale.
    for (int i = 0; i < 12; ++i)
        v[i] = names[i] ? m_paramSet->GetFloatParam(QString::fromLatin1(names[i]), time, variables) : 0.0;
    const bool anchor = names[9] || names[10] || names[11];
    const double ax = anchor ? v[9] : 0, ay = anchor ? v[10] : 0, az = anchor ? v[11] : 0;
    matrix->translate(float(v[0] + ax), float(v[1] + ay), float(v[2] + az));
    // Turns of less than a hundredth of a degree are left out.
    if (std::fabs(v[5]) >= 0.01)
        matrix->rotate(float(v[5]), 0, 0, 1);
    if (std::fabs(v[4]) >= 0.01)
        matrix->rotate(float(v[4]), 0, 1, 0);
    if (std::fabs(v[3]) >= 0.01)
        matrix->rotate(float(v[3]), 1, 0, 0);
    // Scaling depends on the names, since the 0 of a missing channel would flatten the object. A
    // table with x or y but no z keeps z at 1.
    if (names[8])
        matrix->scale(float(v[6]), float(v[7]), float(v[8]));
    else if (names[6] || names[7])
        matrix->scale(float(v[6]), float(v[7]), 1.0f);
    if (anchor)
        matrix->translate(float(-ax), float(-ay), float(-az));
}

// Works once and then keeps its result: while m_evaluated is set, a call returns at once with the
// stored matrix, even if it passes another time or aspect ratio. Several children can therefore
// share a parent that is computed a single time.
void CNvStoryboard3DObjectBase::EvaluateWorldTransform(double time, double aspectRatio,
                                                       CNvExpressionVarCtx* variables)
{
    if (m_evaluated)
        return;
    // Mark first: even a cycle that slipped past the linker check could then not recurse again.
    m_evaluated = true;
    ++m_evaluationCount;
    // Set before the local transform is computed, because expressions in the channels may read it.
    if (m_paramSet && m_paramSet->HasExpressions())
        m_paramSet->SetBuiltinVariable(NV_STORYBOARD_VAR_TIMELINE_AR, aspectRatio);
    CNvMatrix4x4 local;
    ComputeLocalTransform(time, variables, &local);
    if (GetKind() == NV_SB3D_OBJECT_LAYER) {
        const float e = static_cast<CNvStoryboard3DLayer*>(this)->expectedAR;
        // A layer laid out for another aspect ratio is stretched in x, with a tolerance of 0.005.
        // An expected 16:9 shown at 1:1 gives a factor of 0.5625, so a layer at x = 400 moves to
        // 225.
        if (e > 0 && aspectRatio > 0 && std::fabs(e - aspectRatio) > 0.005) {
            CNvMatrix4x4 stretch;
            stretch.scale(float(aspectRatio / e), 1, 1);
            // Multiplying from the left applies the stretch after the layer's own transform, so
            // its position is scaled along with its shape, but the parent's transform isn't.
            local = stretch * local;
        }
    }
    if (m_parent) {
        // The parent must be evaluated first, as its world matrix is read on the next line. The
        // recursion climbs to the root.
        m_parent->EvaluateWorldTransform(time, aspectRatio, variables);
        m_worldTransform = m_parent->WorldTransform() * local;
    } else {
        m_worldTransform = local;
    }
}

void CNvStoryboard3DCamera::ComputeLocalTransform(double time, CNvExpressionVarCtx* variables,
                                                  CNvMatrix4x4* matrix)
{
    ComposeTransform(kCameraChannels, time, variables, matrix);
}

void CNvStoryboard3DCamera::ReadXml(QXmlStreamReader* reader, bool /*twoInputs*/)
{
    if (!ReadBaseAttributes(reader, true))
        return;
    const QXmlStreamAttributes attrs = reader->attributes();
    const QStringRef mode = attrs.value(QLatin1String("projectionMode"));
    // Any other text, or none, keeps the mode the camera already has.
    if (mode == QLatin1String("perspective"))
        projectionMode = 0;
    else if (mode == QLatin1String("orthographic"))
        projectionMode = 1;
    nearPlane = ReadFloat(attrs, "nearPlane", nearPlane);
    farPlane = ReadFloat(attrs, "farPlane", farPlane);
    // The near plane is limited first because the far limit builds on it: near 0 and far 0.5
    // become 0.1 and 1.1. The view volume thus has depth and starts in front of the camera.
    nearPlane = std::max(nearPlane, 0.1f);
    farPlane = std::max(farPlane, nearPlane + 1.0f);
    projectionPlaneAR = ReadFloat(attrs, "projectionPlaneAR", projectionPlaneAR);
    ReadChildren(reader, QStringLiteral("camera"), CNvString());
}

// Beyond the base checks, a layer needs a known geometry type and a typed geometry set.
bool CNvStoryboard3DLayer::IsInvalid() const
{
    return BaseInvalid() || geometryType == -1 || !m_geometryParamSet || m_geometryParamSet->IsUntyped();
}

void CNvStoryboard3DLayer::ComputeLocalTransform(double time, CNvExpressionVarCtx* variables,
                                                 CNvMatrix4x4* matrix)
{
    ComposeTransform(kLayerChannels, time, variables, matrix);
}

void CNvStoryboard3DLayer::ReadXml(QXmlStreamReader* reader, bool /*twoInputs*/)
{
    if (!ReadBaseAttributes(reader, true))
        return;
    CNvStoryboard3DParseContext* context = m_description->ParseContext();
    const QXmlStreamAttributes attrs = reader->attributes();
    // A missing attribute keeps the current type. An unknown name stores −1, which IsInvalid
    // reports, and gives up the element before any children are read.
    if (attrs.hasAttribute(QLatin1String("geometryType"))) {
        geometryType = context->GeometryTypeFromName(attrs.value(QLatin1String("geometryType")).toString());
        if (geometryType == -1) {
            NvError() << "Invalid geometry type!";
            reader->skipCurrentElement();
            return;
        }
    }
    sourceId = attrs.value(QLatin1String("source")).toString();
    const QStringRef shading = attrs.value(QLatin1String("shadingMode"));
    if (shading == QLatin1String("noShading"))
        shadingMode = 0;
    else if (shading == QLatin1String("standard"))
        shadingMode = 1;
    if (attrs.hasAttribute(QLatin1String("blendingMode")))
        blendingMode = context->BlendingModeFromName(attrs.value(QLatin1String("blendingMode")).toString());
    // Read only when present, so that a missing attribute keeps the initial value.
    if (attrs.hasAttribute(QLatin1String("drawFront")))
        drawFront = NvSbBool(attrs, "drawFront");
    drawBack = NvSbBool(attrs, "drawBack");
    fixPosInFaceCamera = NvSbBool(attrs, "fixPosInFaceCamera");
    const QStringRef ar = attrs.value(QLatin1String("expectedAR"));
    if (!ar.isEmpty()) {
        static const struct
        {
            const char* name;
            float value;
        } kRatios[] = {{"16v9", 16.0f / 9.0f}, {"1v1", 1.0f}, {"9v16", 0.5625f}, {"4v3", 4.0f / 3.0f},
                       {"3v4", 0.75f},         {"18v9", 2.0f}, {"9v18", 0.5f}};
        // A name outside the table changes nothing; EvaluateWorldTransform stretches only for a
        // positive expectedAR.
        for (const auto& r : kRatios)
            if (ar == QLatin1String(r.name))
                expectedAR = r.value;
    }
    const QStringRef offset = attrs.value(QLatin1String("polygonOffset"));
    if (!offset.isEmpty()) {
        const QVector<QStringRef> parts = offset.split(QLatin1Char(','), Qt::SkipEmptyParts);
        // Takes the form "factor,units", so "1,2" sets factor 1 and units 2. Empty parts are
        // dropped first, so "1," counts as one part and is ignored.
        if (parts.size() == 2) {
            double f = 0, u = 0;
            NvSbParseReal(parts[0], &f);
            NvSbParseReal(parts[1], &u);
            polygonOffsetFactor = float(f);
            polygonOffsetUnits = float(u);
        }
    }
    if (attrs.value(QLatin1String("textureMappingMode")) == QLatin1String("crop"))
        textureMappingMode = 1;
    const float textureAR = ReadFloat(attrs, "expectedTextureAR", 0);
    // Crop mode always ends up with a positive ratio, 1 if none was given, because
    // FitTextureCoordinates may divide by it.
    if (textureMappingMode == 1)
        expectedTextureAR = textureAR > 0 ? textureAR : 1.0f;
    // The name of the geometry type doubles as the type of the geometry parameter set. Without a
    // type the name is empty, and no geometry set is read or created.
    ReadChildren(reader, QStringLiteral("layer"), geometryType >= 0 ? context->GetGeometryTypeName(geometryType)
                                                                    : CNvString());
}

void CNvStoryboard3DLight::ComputeLocalTransform(double time, CNvExpressionVarCtx* variables,
                                                 CNvMatrix4x4* matrix)
{
    // Only a directional light has rotation channels; a point light is placed by translation
    // alone.
    ComposeTransform(lightType == 1 ? kDirectionalLightChannels : kPointLightChannels, time, variables, matrix);
}

void CNvStoryboard3DLight::ReadXml(QXmlStreamReader* reader, bool /*twoInputs*/)
{
    if (!ReadBaseAttributes(reader, true))
        return;
    const QXmlStreamAttributes attrs = reader->attributes();
    if (attrs.hasAttribute(QLatin1String("type"))) {
        const QStringRef type = attrs.value(QLatin1String("type"));
        if (type == QLatin1String("point")) {
            lightType = 0;
        } else if (type == QLatin1String("directional")) {
            lightType = 1;
        } else {
            NvError() << "Invalid light type " << type.toString();
            // Marks the light as having no usable type. ReadChildren is not reached, so no default
            // parameter set is made for it either.
            lightType = -1;
            reader->skipCurrentElement();
            return;
        }
    }
    // lightType must be settled by now, since it picks the type of the parameter set and, later,
    // the channel table read from it.
    ReadChildren(reader, lightType == 1 ? QStringLiteral("directionalLight") : QStringLiteral("pointLight"),
                 CNvString());
}

void CNvStoryboard3DAxis::ComputeLocalTransform(double time, CNvExpressionVarCtx* variables, CNvMatrix4x4* matrix)
{
    // An axis uses the layer's full table, scale and anchor included, and passes the result on to
    // the objects that have it as their parent.
    ComposeTransform(kLayerChannels, time, variables, matrix);
}

void CNvStoryboard3DAxis::ReadXml(QXmlStreamReader* reader, bool /*twoInputs*/)
{
    // An axis is the one kind that doesn't read the selected attribute.
    if (!ReadBaseAttributes(reader, false))
        return;
    ReadChildren(reader, QStringLiteral("axis"), CNvString());
}
