#pragma once
// What the GPU image effects (compositor, resizer, 2D transform) share: a frame's rectangle in
// canvas units, the encoding of one draw pass into a texture, buffer writes through a mapping, and
// the mipmapped copy of a frame they sample when asked to minify smoothly. Everything runs on the
// thread whose render context is current.

#include "engine/foundation/nv_panorama_view.h" // CNvMatrix4x4
#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_result.h"

#include <cstdint>

class CZebBuffer;
class CZebRenderBuffer;
class CZebContext;
class QString;
struct SZebBlendState;
class CZebGraphicsPipelineState;
class CZebTexture;
class INvVideoEffectResourceManager;
class INvVideoFrame;
struct SZebResourceBinding;

// The frame's image position as a canvas rectangle (y up): x scaled by its pixel aspect ratio and
// both by the inverse of its proxy scale.
CNvRectF NvFrameCanvasRect(INvVideoFrame* frame);

// The current context's clip-space correction times an orthographic projection of the rectangle.
CNvMatrix4x4 NvCanvasProjection(const CNvRectF& rect);

// Writes size bytes at offset 0 of a dynamic buffer; false when it cannot be mapped.
bool NvWriteGpuBuffer(CZebBuffer* buffer, const void* data, int32_t size);

// The four corners of the full-frame quad for a draw reading `count` textures: each vertex is the
// corner's position, then one (u, v) a texture, v running up when bottomUp[t] (the texture's rows
// are stored bottom first) and down otherwise. vertices holds 4 × (2 + 2·count) floats.
void NvFillQuadVertices(CZebContext* context, const bool* bottomUp, int count, float* vertices);

struct SNvGpuPassDesc
{
    CZebTexture* target = nullptr;
    // When set, the pass draws into this (multisampled) render buffer of the target's size instead
    // and resolves it into the target when asked.
    CZebRenderBuffer* renderBuffer = nullptr;
    bool resolveIntoTarget = true;
    CZebGraphicsPipelineState* pipeline = nullptr;
    CZebBuffer* vertices = nullptr;
    CZebBuffer* indices = nullptr; // null: Draw(vertexCount); else DrawIndexed(indexCount)
    bool indices32 = false;        // 32-bit indices instead of 16-bit ones
    int32_t vertexCount = 4;
    int32_t indexCount = 0;
    int32_t firstIndex = 0;
    // Indexed draws are issued in calls of at most this many indices (0: one call); keep it a
    // multiple of three so that no call splits a triangle.
    int32_t indicesPerDraw = 0;
    const SZebResourceBinding* bindings = nullptr;
    int32_t bindingCount = 0;
    int32_t loadAction = 0; // ZEB_LOAD_*
    float clearColor[4] = {0, 0, 0, 0};
    bool scissor = false;
    int32_t scissorRect[4] = {0, 0, 0, 0}; // x, y from the top, width, height
};

// Encodes one pass drawing into the whole target. NV_E_FAIL when the context yields no command
// buffer (nothing is drawn) or the pass cannot be set up.
NvResult NvEncodeGpuPass(const SNvGpuPassDesc& pass);

// A texture of the frame's texture format and size with a full mipmap chain, holding an upright
// copy of the frame with its levels generated; one reference for the caller, null on failure.
CZebTexture* NvMakeMipmappedCopy(INvVideoFrame* frame, INvVideoEffectResourceManager* manager);

// One vertex attribute of a program: float components (1…4) at a byte offset of the vertex.
struct SNvProgramAttribute
{
    int32_t components = 2;
    int32_t offset = 0;
};

// A program of an effect: its shader resources, vertex layout (one buffer), blend state, topology
// and whether it uses the scissor test and renders multisampled.
struct SNvProgramDesc
{
    QString vertexShader;
    QString fragmentShader;
    int32_t stride = 16;
    const SNvProgramAttribute* attributes = nullptr;
    int32_t attributeCount = 0; // 1 … 8, locations 0 … attributeCount − 1
    bool blend = false;
    int32_t srcFactor = 1, dstFactor = 7, op = 0;      // ZEB_BLEND_* for colour
    int32_t srcAlpha = 1, dstAlpha = 7, alphaOp = 0;   // and for alpha
    int32_t topology = 1;                              // 0 triangles, 1 triangle strip
    bool scissor = false;
    int32_t sampleCount = 1;
};

// Builds the program into RGBA16F when `halfFloat`, else RGBA8. A missing shader gives null and
// logs `failure` with the effect's name; a program the driver rejects gives null too.
CZebGraphicsPipelineState* NvCreateEffectProgram(CZebContext* context, bool halfFloat,
                                                 const SNvProgramDesc& program, const char* failure,
                                                 const QByteArray& effectName);

// Whether the context has a feature (CZebContext::IsFeatureSupported) and no test has hidden it
// through NvHideContextFeatureForTests: effects read their capabilities through this so that
// their fallbacks can be exercised on a driver that has everything.
bool NvContextHasFeature(CZebContext* context, int32_t id);
// Hides (or shows again) a feature id 0…63 from NvContextHasFeature, process-wide.
void NvHideContextFeatureForTests(int32_t id, bool hidden);

// Makes the shader resource at `path` look missing to the effect programs built afterwards,
// process-wide (an empty path shows every shader again), so that the fallbacks of an effect whose
// program cannot be built can be exercised.
void NvHideShaderForTests(const QString& path);

// A program drawing one quad whose vertices carry `attributeCount` vec2 attributes (locations 0…)
// packed in one buffer, into RGBA16F when `halfFloat`, else RGBA8. A missing shader gives null
// and logs `failure` with the effect's name; a program the driver rejects gives null too. `blend`,
// when given, is the colour attachment's blend state (none: the program writes without blending).
CZebGraphicsPipelineState* NvCreateQuadProgram(CZebContext* context, bool halfFloat,
                                               const QString& vertexShader, const QString& fragmentShader,
                                               int32_t attributeCount, const char* failure,
                                               const QByteArray& effectName,
                                               const SZebBlendState* blend = nullptr);
// The same into a target of any colour format (ZEB_FORMAT_*).
CZebGraphicsPipelineState* NvCreateQuadProgramFor(CZebContext* context, int32_t format,
                                                  const QString& vertexShader, const QString& fragmentShader,
                                                  int32_t attributeCount, const char* failure,
                                                  const QByteArray& effectName,
                                                  const SZebBlendState* blend = nullptr);
