/*
 * Turns a 3D storyboard program kind into what a draw needs: shader containers, uniform block
 * sizes, the bytes of those blocks and a graphics pipeline. One kind value ties these together, so
 * the same kind has to pick the block size, the block writer and the pipeline key; otherwise the
 * shaders read fields at the wrong offsets. The lit and patch tests split the kinds two ways: lit
 * decides the fragment block and the use of normals, patch decides the vertex layout and the extra
 * control points. The functions keep no state between calls, and failure is reported as a null
 * path or a null pipeline.
 */
#include "engine/storyboard/nv_storyboard3d_programs.h"

#include "engine/foundation/nv_log.h"
#include "engine/render/abstraction/zeb_buffer_upload_manager.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/storyboard/nv_storyboard3d_camera.h"

#include <cmath>

namespace {

// A null patch writes nothing, which ends a mesh program's block right after its matrices. With a
// patch, the no-shading block grows from 112 to 112 + 11 * 16 + 12 = 300 bytes.
void WritePatch(SZebUniformWriter* w, const SNvStoryboard3DPatchPoints* patch)
{
    // Twelve separate vec3 members, not an array: the last one ends the block 4 bytes before an
    // array's padded end would, and the buffers are exactly the block's size.
    if (patch)
        for (const auto& point : patch->points)
            w->WriteVec3(point);
}

void WriteVec3(SZebUniformWriter* w, const QVector3D& v)
{
    const float f[3] = {v.x(), v.y(), v.z()};
    w->WriteVec3(f);
}

} // namespace

// The stride is checked for patch kinds too, although they use the same container for 24 and 12.
// The stride 12 test has to come before the switch, which would return the program that reads
// normals.
const char* NvStoryboard3DVertexShaderPath(int32_t kind, int32_t vertexStride)
{
    if (vertexStride != 24 && vertexStride != 12)
        return nullptr;
    // Only the lit mesh program reads a normal; patches compute theirs.
    if (kind == NV_SB3D_PROGRAM_STANDARD_SHADING && vertexStride == 12)
        return ":/shaders/Storyboard3DStandardShadingUnitNormal.vert.kvc";
    switch (kind) {
    case NV_SB3D_PROGRAM_NO_SHADING:
        return ":/shaders/Storyboard3DNoShading.vert.kvc";
    case NV_SB3D_PROGRAM_BICUBIC_NO_SHADING:
        return ":/shaders/Storyboard3DBicubicNoShading.vert.kvc";
    case NV_SB3D_PROGRAM_STANDARD_SHADING:
        return ":/shaders/Storyboard3DStandardShading.vert.kvc";
    case NV_SB3D_PROGRAM_BICUBIC_STANDARD_SHADING:
        return ":/shaders/Storyboard3DBicubicStandardShading.vert.kvc";
    default:
        return nullptr;
    }
}

// Mesh and patch kinds with the same shading share one fragment container, so a change to either
// fragment block layout affects two kinds.
const char* NvStoryboard3DFragmentShaderPath(int32_t kind)
{
    switch (kind) {
    case NV_SB3D_PROGRAM_NO_SHADING:
    case NV_SB3D_PROGRAM_BICUBIC_NO_SHADING:
        return ":/shaders/Storyboard3DNoShading.frag.kvc";
    case NV_SB3D_PROGRAM_STANDARD_SHADING:
    case NV_SB3D_PROGRAM_BICUBIC_STANDARD_SHADING:
        return ":/shaders/Storyboard3DStandardShading.frag.kvc";
    default:
        return nullptr;
    }
}

bool NvStoryboard3DIsLitProgram(int32_t kind)
{
    return kind == NV_SB3D_PROGRAM_STANDARD_SHADING || kind == NV_SB3D_PROGRAM_BICUBIC_STANDARD_SHADING;
}

bool NvStoryboard3DIsPatchProgram(int32_t kind)
{
    return kind == NV_SB3D_PROGRAM_BICUBIC_NO_SHADING || kind == NV_SB3D_PROGRAM_BICUBIC_STANDARD_SHADING;
}

// An unknown kind gets the smallest size here, not an error; the path functions are the ones that
// reject it with null.
int32_t NvStoryboard3DVertexBlockBytes(int32_t kind)
{
    switch (kind) {
    case NV_SB3D_PROGRAM_BICUBIC_NO_SHADING:
        return kNvSb3DBicubicNoShadingVertexBlockBytes;
    case NV_SB3D_PROGRAM_STANDARD_SHADING:
        return kNvSb3DStandardVertexBlockBytes;
    case NV_SB3D_PROGRAM_BICUBIC_STANDARD_SHADING:
        return kNvSb3DBicubicStandardVertexBlockBytes;
    default:
        return kNvSb3DNoShadingVertexBlockBytes;
    }
}

int32_t NvStoryboard3DFragmentBlockBytes(int32_t kind)
{
    return NvStoryboard3DIsLitProgram(kind) ? kNvSb3DStandardFragmentBlockBytes : kNvSb3DNoShadingFragmentBlockBytes;
}

void NvStoryboard3DWriteNoShadingVertexBlock(SZebUniformWriter* w, const CNvMatrix4x4& mvp,
                                             const CNvTransform& texCoordMatrix,
                                             const SNvStoryboard3DPatchPoints* patch)
{
    w->WriteMat4(mvp.constData());
    w->WriteMat3FromTransform(texCoordMatrix);
    WritePatch(w, patch);
}

// In std140 a mat3 takes three 16-byte columns, so the fields start at 0, 64, 112 and 176 and the
// patch points at 224. Model-view and projection stay separate here, while the no-shading block
// takes their product ready made.
void NvStoryboard3DWriteStandardVertexBlock(SZebUniformWriter* w, const CNvMatrix4x4& modelView,
                                            const QMatrix3x3& normalMatrix, const CNvMatrix4x4& projection,
                                            const CNvTransform& texCoordMatrix,
                                            const SNvStoryboard3DPatchPoints* patch)
{
    w->WriteMat4(modelView.constData());
    w->WriteMat3(normalMatrix.constData());
    w->WriteMat4(projection.constData());
    w->WriteMat3FromTransform(texCoordMatrix);
    WritePatch(w, patch);
}

void NvStoryboard3DWriteNoShadingFragmentBlock(SZebUniformWriter* w, const float materialColor[4], float rgbGain)
{
    w->WriteVec4(materialColor);
    w->WriteFloat(rgbGain);
}

// The write order is the layout. Each scalar may fill the 4 bytes after a vec3: glossiness lands
// at 60, behind the ambient colour at 48, followed by opacity at 64, gain at 68 and the light
// count at 72.
void NvStoryboard3DWriteStandardFragmentBlock(SZebUniformWriter* w, const SNvStoryboard3DMaterial& material,
                                              float opacity, float rgbGain,
                                              const SNvStoryboard3DLightUniforms& lights)
{
    WriteVec3(w, material.emitted);
    WriteVec3(w, material.diffuse);
    WriteVec3(w, material.specular);
    WriteVec3(w, material.ambient);
    w->WriteFloat(material.glossiness);
    w->WriteFloat(opacity);
    w->WriteFloat(rgbGain);
    // Three light slots are written whatever the count says, so the count must not exceed 3, and
    // slot 0 needs usable values even without lights.
    w->WriteInt(std::max(lights.count, 1));
    w->WriteIVec3(lights.type);
    // Regroups the lights from one vector per light into one flat array per attribute, as the
    // block declares them. The y of light 1's position, for example, goes to arrays[1][3 * 1 + 1],
    // which is arrays[1][4].
    float arrays[4][9];
    for (int i = 0; i < 3; ++i) {
        const QVector3D* sources[4] = {&lights.color[i], &lights.position[i], &lights.direction[i],
                                       &lights.attenuation[i]};
        for (int a = 0; a < 4; ++a) {
            arrays[a][3 * i] = sources[a]->x();
            arrays[a][3 * i + 1] = sources[a]->y();
            arrays[a][3 * i + 2] = sources[a]->z();
        }
    }
    for (auto& array : arrays)
        w->WriteVec3Array(array, 3);
    // No reflection: the rest of the block is never read.
    w->WriteInt(0);
}

int32_t NvStoryboard3DBlendId(int32_t blendingMode)
{
    // Ids are the mode plus one, which keeps 0 free to mean no blending: mode 0 gives 1 and mode 5
    // gives 6.
    if (blendingMode < 0 || blendingMode > 5) {
        NvError() << "Can't support blend mode type = " << blendingMode << " in storyboard3d.";
        return 0;
    }
    return blendingMode + 1;
}

// The caller receives the reference to the new pipeline. Null means a missing context, an unknown
// kind or stride, shaders that did not load, or a pipeline that came out invalid.
CZebGraphicsPipelineState* NvStoryboard3DCreatePipeline(CZebContext* context, const SNvStoryboard3DPipelineKey& key)
{
    const char* vertexPath = NvStoryboard3DVertexShaderPath(key.kind, key.vertexStride);
    const char* fragmentPath = NvStoryboard3DFragmentShaderPath(key.kind);
    if (!context || !vertexPath || !fragmentPath)
        return nullptr;
    SZebGraphicsPipelineDesc desc;
    SZebRenderTargetFormat format;
    format.InitSingle(key.colorFormat, key.depthFormat, -1, 0);
    desc.Init(format);
    if (!desc.LoadVertexAndFragment(QString::fromLatin1(vertexPath), QString::fromLatin1(fragmentPath)))
        return nullptr;
    desc.sampleCount = std::max(key.sampleCount, 1);
    desc.cullMode = key.cullMode;
    desc.frontFace = 0; // counter-clockwise
    desc.topology = key.topology;
    // The bias fields keep their defaults unless an offset is asked for. Units are cut to a whole
    // number, so 2.7 becomes 2.
    if (key.polygonOffsetUnits != 0 || std::fabs(key.polygonOffsetFactor) > 0.00001f) {
        desc.depthBiasSlope = key.polygonOffsetFactor;
        desc.depthBiasUnits = int32_t(key.polygonOffsetUnits);
    }
    SZebBlendState blend;
    blend.enabled = key.blendId >= 1 && key.blendId <= 6;
    // Alpha is composed the same way for each blend id: source 0.5 over target 0.5 gives 0.5 + 0.5
    // * (1 - 0.5) = 0.75. The cases below change only the colour part.
    blend.srcAlpha = 1;                     // ONE
    blend.dstAlpha = 7;                     // ONE_MINUS_SRC_ALPHA
    blend.alphaOp = ZEB_BLEND_OP_ADD;
    blend.colorOp = ZEB_BLEND_OP_ADD;
    switch (key.blendId) {
    // Source colour is added unscaled, so it has to be premultiplied by its alpha.
    case 1:
        blend.srcColor = ZEB_BLEND_ONE;
        blend.dstColor = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
        break;
    // Gives src * dst + dst * (1 - srcAlpha): an opaque 0.5 over 0.4 gives 0.2, and a fully
    // transparent black source leaves the target as it was.
    case 2:
        blend.srcColor = ZEB_BLEND_DST_COLOR;
        blend.dstColor = ZEB_BLEND_ONE_MINUS_SRC_ALPHA;
        break;
    // Reverse subtract takes the source from the target: 0.8 in the target and 0.3 in the source
    // leave 0.5.
    case 3:
        blend.srcColor = ZEB_BLEND_ONE;
        blend.dstColor = ZEB_BLEND_ONE;
        blend.colorOp = ZEB_BLEND_OP_REVERSE_SUBTRACT;
        break;
    // Gives src + dst * (1 - src), so 0.5 over 0.5 becomes 0.75 and the result stays within 1 for
    // inputs up to 1.
    case 4:
        blend.srcColor = ZEB_BLEND_ONE;
        blend.dstColor = ZEB_BLEND_ONE_MINUS_SRC_COLOR;
        break;
    case 5:
        blend.srcColor = ZEB_BLEND_ONE;
        blend.dstColor = ZEB_BLEND_ONE;
        break;
    // Gives src * (1 - dst) + dst * (1 - src): two ones cancel to 0, and a zero on either side
    // keeps the other value.
    case 6:
        blend.srcColor = ZEB_BLEND_ONE_MINUS_DST_COLOR;
        blend.dstColor = ZEB_BLEND_ONE_MINUS_SRC_COLOR;
        break;
    default:
        break;
    }
    desc.SetBlendState(0, blend);
    if (key.depthFormat >= 0) {
        desc.depthTest = true;
        desc.depthWrite = true;
        desc.depthCompare = 3; // less or equal
    }
    SZebVertexLayout layout;
    if (NvStoryboard3DIsPatchProgram(key.kind)) {
        const SZebVertexBufferLayout buffers[1] = {{8, 0, 1}};
        const SZebVertexAttribute attributes[1] = {{1, 0, 0, 0, -1}};
        layout.SetBuffers(buffers, buffers + 1);
        layout.SetAttributes(attributes, attributes + 1);
    } else {
        const SZebVertexBufferLayout buffers[2] = {{key.vertexStride, 0, 1}, {8, 0, 1}};
        const SZebVertexAttribute attributes[3] = {{2, 0, 0, 0, -1}, {1, 0, 1, 1, -1}, {2, 12, 0, 2, -1}};
        // The normal sits 12 bytes into the 24-byte record and is listed last, so passing two
        // attributes drops it. An unlit program on such a mesh still steps 24 bytes a vertex.
        const bool readsNormals = NvStoryboard3DIsLitProgram(key.kind) && key.vertexStride == 24;
        layout.SetBuffers(buffers, buffers + 2);
        layout.SetAttributes(attributes, attributes + (readsNormals ? 3 : 2));
    }
    desc.SetVertexLayout(layout);
    CZebGraphicsPipelineState* pipeline = context->CreateGraphicsPipelineState(desc);
    // An invalid pipeline is released here, so callers need to test only for null.
    if (pipeline && !pipeline->IsValid()) {
        pipeline->Release();
        pipeline = nullptr;
    }
    return pipeline;
}
