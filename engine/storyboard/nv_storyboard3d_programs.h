#pragma once
// The GPU programs of the 3D storyboard: which shader containers make each of the four program
// kinds, how their vertex inputs are laid out in the mesh buffers, and the std140 uniform blocks
// they read, written field by field in declaration order.

#include "engine/foundation/nv_panorama_view.h" // CNvMatrix4x4
#include "engine/foundation/nv_transform.h"

#include <QMatrix3x3>
#include <QVector3D>

#include <cstdint>

class CZebContext;
class CZebGraphicsPipelineState;
struct SZebUniformWriter;
struct SNvStoryboard3DLightUniforms;

enum : int32_t
{
    NV_SB3D_PROGRAM_NO_SHADING = 0,
    NV_SB3D_PROGRAM_BICUBIC_NO_SHADING = 1,
    NV_SB3D_PROGRAM_STANDARD_SHADING = 3,
    NV_SB3D_PROGRAM_BICUBIC_STANDARD_SHADING = 5,
};

// Sizes of the uniform blocks in bytes (std140).
constexpr int32_t kNvSb3DNoShadingVertexBlockBytes = 112;
constexpr int32_t kNvSb3DBicubicNoShadingVertexBlockBytes = 300;
constexpr int32_t kNvSb3DStandardVertexBlockBytes = 224;
constexpr int32_t kNvSb3DBicubicStandardVertexBlockBytes = 412;
constexpr int32_t kNvSb3DNormalSignBlockBytes = 4;
constexpr int32_t kNvSb3DNoShadingFragmentBlockBytes = 20;
constexpr int32_t kNvSb3DStandardFragmentBlockBytes = 404;

// Resource bindings of the programs.
enum : int32_t
{
    NV_SB3D_BINDING_VERTEX_BLOCK = 0,
    NV_SB3D_BINDING_NORMAL_SIGN = 1,
    NV_SB3D_BINDING_NO_SHADING_FRAGMENT_BLOCK = 1,
    NV_SB3D_BINDING_NO_SHADING_TEXTURE = 2,
    NV_SB3D_BINDING_STANDARD_FRAGMENT_BLOCK = 3,
    NV_SB3D_BINDING_STANDARD_TEXTURE = 4,
    NV_SB3D_BINDING_REFLECTION_TEXTURE = 5,
};

// The vertex program of the kind for a mesh whose vertex buffer has vertexStride bytes a vertex (24
// position and normal records, 12 positions alone); null for an unknown kind or stride.
const char* NvStoryboard3DVertexShaderPath(int32_t kind, int32_t vertexStride = 24);
const char* NvStoryboard3DFragmentShaderPath(int32_t kind);
bool NvStoryboard3DIsLitProgram(int32_t kind);
bool NvStoryboard3DIsPatchProgram(int32_t kind);
int32_t NvStoryboard3DVertexBlockBytes(int32_t kind);
int32_t NvStoryboard3DFragmentBlockBytes(int32_t kind);

// The material of a lit layer at a time.
struct SNvStoryboard3DMaterial
{
    QVector3D emitted{0, 0, 0};
    QVector3D diffuse{1, 1, 1};
    QVector3D specular{1, 1, 1};
    QVector3D ambient{0, 0, 0};
    float glossiness = 20;
};

// Patch points in block order: for upper-left, lower-left, lower-right and upper-right, the end
// point, the backward and the forward control point.
struct SNvStoryboard3DPatchPoints
{
    float points[12][3] = {};
};

void NvStoryboard3DWriteNoShadingVertexBlock(SZebUniformWriter* w, const CNvMatrix4x4& mvp,
                                             const CNvTransform& texCoordMatrix,
                                             const SNvStoryboard3DPatchPoints* patch);
void NvStoryboard3DWriteStandardVertexBlock(SZebUniformWriter* w, const CNvMatrix4x4& modelView,
                                            const QMatrix3x3& normalMatrix, const CNvMatrix4x4& projection,
                                            const CNvTransform& texCoordMatrix,
                                            const SNvStoryboard3DPatchPoints* patch);
void NvStoryboard3DWriteNoShadingFragmentBlock(SZebUniformWriter* w, const float materialColor[4], float rgbGain);
// The light count written is never below 1: slot 0 is always read by the program.
void NvStoryboard3DWriteStandardFragmentBlock(SZebUniformWriter* w, const SNvStoryboard3DMaterial& material,
                                              float opacity, float rgbGain,
                                              const SNvStoryboard3DLightUniforms& lights);

// A pipeline of the kind drawing into colorFormat (0 RGBA8, 9 RGBA16F), with depthFormat (−1 none)
// and the sample count; the mesh layout is the geometry cache's (buffer 0 holds vertexStride bytes a
// vertex: 24-byte position and normal records, or 12-byte positions whose normal is implied as
// (0, 0, 1); texture coordinates in buffer 1; patches read only (s, t) from buffer 0).
struct SNvStoryboard3DPipelineKey
{
    int32_t kind = NV_SB3D_PROGRAM_NO_SHADING;
    int32_t colorFormat = 0;
    int32_t depthFormat = -1;
    int32_t sampleCount = 1;
    int32_t topology = 0;
    int32_t vertexStride = 24; // the mesh descriptor's vertexStride: 24 or 12
    int32_t cullMode = 0;      // 0 none, 1 front, 2 back
    int32_t blendId = 1;  // NvStoryboard3DBlendId of the layer's blending mode
    float polygonOffsetFactor = 0;
    float polygonOffsetUnits = 0;
};
// The blend identifier of a layer blending mode 0..5 (normal 1 … exclusion 6); anything else logs and
// gives 0 (no blending).
int32_t NvStoryboard3DBlendId(int32_t blendingMode);
CZebGraphicsPipelineState* NvStoryboard3DCreatePipeline(CZebContext* context, const SNvStoryboard3DPipelineKey& key);
