/*
 * Turns a layer's parameters at one time into something drawable: NvStoryboard3DCreateLayerInfo
 * evaluates them, asks the geometry cache for a mesh and fills in the bounding box. That box then
 * serves two later questions, namely whether the layer can be seen at all and, for flat surfaces,
 * how much of the source image to show. Surfaces that are not rectangles use a common grid mesh
 * and carry their shape in twelve patch points instead. A model file stays claimed in the cache
 * until the info object is destroyed, so the cache has to outlive it.
 */
#include "engine/storyboard/nv_storyboard3d_layer_info.h"

#include "engine/storyboard/nv_storyboard3d_description.h"
#include "engine/storyboard/nv_storyboard3d_effect_context.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"

#include <QVector4D>

#include <algorithm>
#include <cmath>

namespace {

float Param(CNvStoryboardEffectElement* set, const char* name, double time, CNvExpressionVarCtx* variables)
{
    // A layer without a parameter set reads every value as 0 instead of failing.
    return set ? float(set->GetFloatParam(QString::fromLatin1(name), time, variables)) : 0.0f;
}

void ReadPoint(CNvStoryboardEffectElement* set, const char* prefix, double time, CNvExpressionVarCtx* variables,
               float out[3])
{
    static const char* const axes[3] = {"X", "Y", "Z"};
    // The axis letter is appended to the prefix, so "upperLeft" reads upperLeftX, upperLeftY and
    // upperLeftZ.
    for (int i = 0; i < 3; ++i)
        out[i] = Param(set, (QByteArray(prefix) + axes[i]).constData(), time, variables);
}

int32_t FillMode(CNvStoryboardEffectElement* set, double time, CNvExpressionVarCtx* variables)
{
    const CNvString mode = set ? set->GetStringParam(QStringLiteral("fillMode"), time, variables) : CNvString();
    // Only the exact word "crop" selects cropping; a missing set or any other text gives 2, for
    // which FitTextureCoordinates leaves surfaces and cubes unchanged.
    return mode == QLatin1String("crop") ? 0 : 2;
}

void SetPoint(float out[3], const float p[3])
{
    std::copy(p, p + 3, out);
}

// The window (uMin, uMax, vMin, vMax) as the affine map of the mesh's texture space.
CNvTransform Window(float uMin, float uMax, float vMin, float vMax)
{
    // The offsets sit in the third row, so u becomes uMin + u·(uMax − uMin). With uMin 0.25 and
    // uMax 0.75, the mesh's 0 to 1 samples the middle half of the image.
    return CNvTransform(uMax - uMin, 0, 0, vMax - vMin, uMin, vMin, 0, 0, 1);
}

} // namespace

CNvStoryboard3DLayerInfo::~CNvStoryboard3DLayerInfo()
{
    // The meshes are let go before the cache is told that the file is no longer needed. modelCache
    // is set only for a loaded model, so other shapes release nothing.
    subObjects.clear();
    if (modelCache && !modelPath.isEmpty())
        modelCache->ReleaseGeometryFile(modelPath);
}

void CNvStoryboard3DLayerInfo::AppendSubObjects(std::vector<SNv3DSubObject>* list) const
{
    list->insert(list->end(), subObjects.begin(), subObjects.end());
}

CNvTransform CNvStoryboard3DLayerInfo::FitTextureCoordinates(float a, float b) const
{
    // Written as negated comparisons so that NaN is turned away along with zero and negative
    // sizes. Identity means the whole image is shown.
    if (!(a > 0) || !(b > 0) || !(GetAttributeFlags() & NV_3D_ATTRIB_TEXCOORD))
        return CNvTransform();
    switch (geometryType) {
    case NV_3D_GEOMETRY_BILINEAR_SURFACE: {
        if (fillMode != 0 || patch)
            return CNvTransform();
        // t is the surface's width over height, taken from the x and y extents of its box, and r
        // is that of the source. A box without height makes t infinite or NaN and one without
        // width makes it 0; the next check sends these to the identity.
        const float t = std::fabs((box.maxX - box.minX) / (box.maxY - box.minY)), r = a / b;
        if (!std::isfinite(t) || !(t > 0))
            return CNvTransform();
        // The source is wider than the surface, so its sides are cut. A 1920 × 1080 source on a
        // square has t / r = 0.5625, which gives uMin = 0.21875 and shows u from 0.21875 to
        // 0.78125.
        if (r > t) {
            const float uMin = (1 - t / r) / 2;
            return Window(uMin, 1 - uMin, 0, 1);
        }
        const float vMin = (1 - r / t) / 2;
        return Window(0, 1, vMin, 1 - vMin);
    }
    case NV_3D_GEOMETRY_CUBE: {
        // The target is a square whatever the cube's own dimensions, so a square source needs no
        // window.
        if (fillMode != 0 || a == b)
            return CNvTransform();
        if (a > b) {
            const float uMin = (1 - b / a) / 2;
            return Window(uMin, 1 - uMin, 0, 1);
        }
        const float vMin = (1 - a / b) / 2;
        return Window(0, 1, vMin, 1 - vMin);
    }
    case NV_3D_GEOMETRY_CUSTOM: {
        if (layer->textureMappingMode != 1)
            return CNvTransform();
        // c is the aspect ratio the model's texture was laid out for and d that of the source.
        // With c = 1 and d = 2, s is 0.5 and u runs from 0.25 to 0.75. Ratios closer than 0.005
        // are left alone.
        const float c = layer->expectedTextureAR, d = a / b;
        if (std::fabs(c - d) < 0.005f)
            return CNvTransform();
        // (0.5 + (u − 0.5)·s, v) or (u, 0.5 + (v − 0.5)·s): a scale about the centre.
        if (c < d) {
            const float s = c / d;
            return CNvTransform(s, 0, 0, 1, 0.5f - 0.5f * s, 0, 0, 0, 1);
        }
        const float s = d / c;
        return CNvTransform(1, 0, 0, s, 0, 0.5f - 0.5f * s, 0, 0, 1);
    }
    default:
        return CNvTransform();
    }
}

std::unique_ptr<CNvStoryboard3DLayerInfo> NvStoryboard3DCreateLayerInfo(CNvStoryboard3DLayer* layer, double time,
                                                                        const SNvStoryboard3DLayerInfoInput& input)
{
    if (!layer || !input.cache)
        return nullptr;
    auto info = std::make_unique<CNvStoryboard3DLayerInfo>(layer, time);
    info->geometryType = layer->geometryType;
    CNvStoryboardEffectElement* set = layer->GeometryParamSet();
    CNvExpressionVarCtx* vars = input.variables;
    // Passed to the mesh requests for planes, rectangles and cubes; only the standard shading
    // mode, 1, turns it off.
    const bool simple = layer->shadingMode != 1;
    SNv3DSubObject sub;
    switch (layer->geometryType) {
    case NV_3D_GEOMETRY_PLANE: {
        if (!layer->imageSource || !(input.sourceWidth > 0) || !(input.sourceHeight > 0) ||
            !(input.inputRectHeight > 0))
            return nullptr;
        // Scales source pixels to scene units by the height of the first input. With a scene
        // height of 720 and an input height of 1080, a 960 × 540 source becomes a plane of 640 ×
        // 360.
        const float h = input.sceneHeight / input.inputRectHeight * input.sourceHeight;
        const float w = input.sourceWidth / input.sourceHeight * h;
        if (!input.cache->GetPlaneMesh(w, h, simple, &sub.desc, &sub.modelMatrix))
            return nullptr;
        GetPlaneBounds(w, h, &info->box);
        break;
    }
    case NV_3D_GEOMETRY_BILINEAR_SURFACE: {
        float ul[3], ll[3], ur[3], lr[3];
        ReadPoint(set, "upperLeft", time, vars, ul);
        ReadPoint(set, "lowerLeft", time, vars, ll);
        ReadPoint(set, "upperRight", time, vars, ur);
        ReadPoint(set, "lowerRight", time, vars, lr);
        info->fillMode = FillMode(set, time, vars);
        // Four corners that form a rectangle get a mesh of their own; any other placement goes
        // through the patch grid.
        if (CNv3DGeometryCache::IsRectangleSurface(ul, ll, ur, lr)) {
            if (!input.cache->GetRectangleSurfaceMesh(ul, ll, ur, lr, simple, &sub.desc, &sub.modelMatrix))
                return nullptr;
        } else {
            if (!input.cache->GetSurfaceGridMesh(&sub.desc))
                return nullptr;
            info->patch = true;
            // Control points a third of the way along each edge make the patch the bilinear surface.
            auto third = [](const float a[3], const float b[3], float out[3]) {
                for (int i = 0; i < 3; ++i)
                    out[i] = a[i] + (b[i] - a[i]) / 3;
            };
            // Corners sit at 0, 3, 6 and 9, running upper-left, lower-left, lower-right,
            // upper-right. Each is followed by the point towards the previous corner, then the one
            // towards the next. The bicubic case fills the same layout.
            float (*p)[3] = info->patchPoints.points;
            SetPoint(p[0], ul), third(ul, ur, p[1]), third(ul, ll, p[2]);
            SetPoint(p[3], ll), third(ll, ul, p[4]), third(ll, lr, p[5]);
            SetPoint(p[6], lr), third(lr, ll, p[7]), third(lr, ur, p[8]);
            SetPoint(p[9], ur), third(ur, lr, p[10]), third(ur, ul, p[11]);
        }
        const float corners[4][3] = {{ul[0], ul[1], ul[2]}, {ll[0], ll[1], ll[2]}, {ur[0], ur[1], ur[2]},
                                     {lr[0], lr[1], lr[2]}};
        GetPointsBounds(corners, &info->box);
        break;
    }
    case NV_3D_GEOMETRY_BICUBIC_SURFACE: {
        static const char* const names[4] = {"upperLeft", "lowerLeft", "lowerRight", "upperRight"};
        float ends[4][3], backward[4][3], forward[4][3];
        for (int c = 0; c < 4; ++c) {
            float bwd[3], fwd[3];
            ReadPoint(set, names[c], time, vars, ends[c]);
            ReadPoint(set, (QByteArray(names[c]) + "BwdTg").constData(), time, vars, bwd);
            ReadPoint(set, (QByteArray(names[c]) + "FwdTg").constData(), time, vars, fwd);
            for (int i = 0; i < 3; ++i) {
                // Tangents are offsets from their corner, so adding the corner gives absolute
                // control points.
                backward[c][i] = ends[c][i] + bwd[i];
                forward[c][i] = ends[c][i] + fwd[i];
            }
            SetPoint(info->patchPoints.points[3 * c], ends[c]);
            SetPoint(info->patchPoints.points[3 * c + 1], backward[c]);
            SetPoint(info->patchPoints.points[3 * c + 2], forward[c]);
        }
        if (!input.cache->GetSurfaceGridMesh(&sub.desc))
            return nullptr;
        info->patch = true;
        // The box helper takes the corners upper-left, lower-left, lower-right, upper-right too.
        GetBicubicSurfaceBounds(ends, backward, forward, &info->box);
        break;
    }
    case NV_3D_GEOMETRY_CUBE: {
        const float w = Param(set, "width", time, vars), h = Param(set, "height", time, vars),
                    d = Param(set, "depth", time, vars);
        info->fillMode = FillMode(set, time, vars);
        if (!input.cache->GetCubeMesh(w, h, d, simple, &sub.desc, &sub.modelMatrix))
            return nullptr;
        GetCubeBounds(w, h, d, &info->box);
        break;
    }
    case NV_3D_GEOMETRY_SPHERE: {
        const float r = Param(set, "radius", time, vars);
        if (!input.cache->GetSphereMesh(r, &sub.desc, &sub.modelMatrix))
            return nullptr;
        GetSphereBounds(r, &info->box);
        break;
    }
    case NV_3D_GEOMETRY_CUSTOM: {
        // The file name is read at time 0 and not at the requested time, so animating it doesn't
        // switch models.
        const CNvString file = set ? set->GetStringParam(QStringLiteral("modelFile"), 0, vars) : CNvString();
        const CNvString path = NvStoryboard3DResolveResourcePath(input.resourcePrefix, file);
        if (path.isEmpty())
            return nullptr;
        input.cache->LoadGeometryFile(path, &info->subObjects, &info->box);
        if (info->subObjects.empty())
            return nullptr;
        info->modelCache = input.cache;
        info->modelPath = path;
        info->valid = true;
        // Returns here because the cache has filled subObjects itself; the shared ending would
        // append the unused sub.
        return info;
    }
    default:
        return nullptr;
    }
    info->subObjects.push_back(std::move(sub));
    info->valid = true;
    return info;
}

bool NvStoryboard3DIsLayerVisible(const CNvStoryboard3DLayerInfo& info, const CNvMatrix4x4& modelView,
                                  const CNvMatrix4x4& projection, float nearPlane)
{
    SNv3DBoundingBox eye;
    TransformBoundingBox(info.box, modelView, &eye);
    const float n = -nearPlane;
    // Eye space looks down −z, so minZ is the far side of the box. If even that is not beyond the
    // near plane, nothing can show.
    if (n <= eye.minZ)
        return false;
    // Cuts off the part nearer than the near plane. With a near plane of 0.1, a box from z = −5 to
    // 2 becomes −5 to −0.1, which keeps w from reaching zero or changing sign in a perspective
    // divide.
    eye.maxZ = std::min(eye.maxZ, n);
    float x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0;
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose the corner: i = 5 takes maxX, minY and maxZ.
        const QVector4D c = projection.map(QVector4D((i & 1) ? eye.maxX : eye.minX, (i & 2) ? eye.maxY : eye.minY,
                                                     (i & 4) ? eye.maxZ : eye.minZ, 1));
        const float x = c.x() / c.w(), y = c.y() / c.w(), z = c.z() / c.w();
        if (i == 0) {
            x0 = x1 = x;
            y0 = y1 = y;
            z0 = z;
            continue;
        }
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
        z0 = std::min(z0, z);
    }
    // Compares the rectangle around the projected corners with the view, so a box near a corner of
    // the view may pass without being visible. Depth needs only the far test, since the near side
    // was settled above.
    return x1 > -1 && x0 < 1 && y1 > -1 && y0 < 1 && z0 < 1;
}
