#pragma once
// The shape one 3D storyboard layer is drawn on in one frame: its meshes from the geometry cache with
// their model matrices, its box for culling, and the texture window that fits the source image to
// it. Meshes are shared by every layer of the effect, so a fit never rewrites a mesh: it is an affine
// window the draw applies through the layer's texture-coordinate matrix.

#include "engine/foundation/nv_panorama_view.h" // CNvMatrix4x4
#include "engine/foundation/nv_transform.h"
#include "engine/foundation/nv_types.h"
#include "engine/storyboard/nv_3d_basic_geometry.h"
#include "engine/storyboard/nv_3d_geometry_cache.h"
#include "engine/storyboard/nv_storyboard3d_programs.h"

#include <memory>
#include <vector>

class CNvExpressionVarCtx;
class CNvStoryboard3DLayer;
struct SNvStoryboard3DCameraState;

class CNvStoryboard3DLayerInfo
{
public:
    CNvStoryboard3DLayerInfo(CNvStoryboard3DLayer* layer, double time) : layer(layer), time(time) {}
    virtual ~CNvStoryboard3DLayerInfo();
    CNvStoryboard3DLayerInfo(const CNvStoryboard3DLayerInfo&) = delete;
    CNvStoryboard3DLayerInfo& operator=(const CNvStoryboard3DLayerInfo&) = delete;

    int32_t GetGeometryType() const { return geometryType; }
    void AppendSubObjects(std::vector<SNv3DSubObject>* list) const;
    // The window (affine, in the mesh's texture space) fitting a source of a × b to the layer.
    CNvTransform FitTextureCoordinates(float a, float b) const;
    int32_t GetTopology() const { return subObjects.empty() ? 0 : subObjects.front().desc.topology; }
    uint32_t GetAttributeFlags() const { return subObjects.empty() ? 0 : subObjects.front().desc.attribFlags; }

    CNvStoryboard3DLayer* layer;
    double time;
    int32_t geometryType = -1;
    bool valid = false;
    bool patch = false;
    int32_t fillMode = 2; // 0 crop, 2 default
    SNv3DBoundingBox box;
    float rgbGain = 1.0f;
    std::vector<SNv3DSubObject> subObjects;
    SNvStoryboard3DPatchPoints patchPoints; // patches only
    // A model's file, given back to the cache when the object goes.
    CNv3DGeometryCache* modelCache = nullptr;
    CNvString modelPath;
};

struct SNvStoryboard3DLayerInfoInput
{
    CNv3DGeometryCache* cache = nullptr;
    CNvExpressionVarCtx* variables = nullptr;
    float sceneHeight = 720;
    float inputRectHeight = 0; // height of the first input's rectangle
    float sourceWidth = 0;     // of the layer's source image (planes need it)
    float sourceHeight = 0;
    CNvString resourcePrefix;
};

// The layer's geometry at the time, or null when it cannot be built (no source for a plane, no mesh,
// no model).
std::unique_ptr<CNvStoryboard3DLayerInfo> NvStoryboard3DCreateLayerInfo(CNvStoryboard3DLayer* layer, double time,
                                                                        const SNvStoryboard3DLayerInfoInput& input);

// Whether the layer's box, placed by its model-view, reaches into the view volume.
bool NvStoryboard3DIsLayerVisible(const CNvStoryboard3DLayerInfo& info, const CNvMatrix4x4& modelView,
                                  const CNvMatrix4x4& projection, float nearPlane);
