#pragma once
// Drawing one mesh of a 3D storyboard layer: back faces first, then front faces, each with the
// pipeline that culls the other side; a mirrored model-view swaps the two pipelines so that the
// faces keep their meaning.

#include "engine/foundation/nv_panorama_view.h" // CNvMatrix4x4
#include "engine/foundation/nv_transform.h"

#include <cstdint>
#include <functional>

class CZebCommandBuffer;
class CZebContext;
class CZebGraphicsPipelineState;
struct SNv3DVertexBufferDesc;

// True when the model-view matrix turns the layer's front side away (an odd number of mirrorings).
bool NvStoryboard3DIsMirrored(const CNvMatrix4x4& modelView);

// The texture-coordinate matrix of a layer texture: meshes put v = 0 at the bottom, so a texture
// whose first row is the top of the image is sampled through v → 1 − v.
CNvTransform NvStoryboard3DTexCoordMatrix(bool textureBottomUp);

struct SNvStoryboard3DSubObjectDraw
{
    CZebGraphicsPipelineState* frontPipeline = nullptr; // culls back faces
    CZebGraphicsPipelineState* backPipeline = nullptr;  // culls front faces
    const SNv3DVertexBufferDesc* mesh = nullptr;
    uint32_t attribMask = 3; // bit 0 or 2: position buffer; bit 1: texture coordinates
    bool mirrored = false;
    bool drawFront = true;
    bool drawBack = false;
    bool uint32IndicesSupported = true;
    // Binds the resources of a pass: 0 the back-face pass, 1 the front-face pass.
    std::function<void(CZebCommandBuffer*, int32_t pass)> bind;
};

// Records the draws into an open graphics pass; false when nothing could be drawn.
bool NvStoryboard3DDrawSubObject(CZebCommandBuffer* commandBuffer, const SNvStoryboard3DSubObjectDraw& draw);
