#pragma once
// CNvPathRenderer fills a CNvGraphicsPath with a colour or a linear gradient into a render texture
// on the GPU: curves are flattened on the CPU into triangle fans held in pooled buffers, a stencil
// pass counts windings and a cover pass paints where the count is not zero (non-zero winding),
// optionally multisampled and with any of seven blend modes. It belongs to the thread whose render
// context was current at Init.

#include "engine/foundation/nv_point.h"
#include "engine/foundation/nv_transform.h"
#include "engine/text/nv_vector_routines.h"

#include <QMatrix4x4>

#include <deque>
#include <memory>
#include <vector>

class CNvGraphicsPath;
class CNvZebTextureArray;
class CZebBuffer;
class CZebCommandBuffer;
class CZebContext;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;
struct SNvZebTextureHolder;
struct SZebScissorRect;

struct SNvPathFillStyle
{
    int32_t fillType = 0; // 0 colour, 1 gradient
    float red = 1.f, green = 1.f, blue = 1.f, alpha = 1.f;
    float startX = 0.f, startY = 0.f, endX = 0.f, endY = 0.f;
    std::vector<SNvGradientStop> stops;
};

struct SNvPathViewport
{
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Draw flags.
constexpr uint32_t kNvPathMultisample = 1;
constexpr uint32_t kNvPathClear = 2;
constexpr uint32_t kNvPathKeepBorder = 4;

// Vertices of one batch: indices are 16-bit.
constexpr int32_t kNvPathBatchVertices = 65536;

class CNvPathRenderer
{
public:
    // Must run with a render context current; the renderer belongs to its thread.
    CNvPathRenderer();
    ~CNvPathRenderer();
    CNvPathRenderer(const CNvPathRenderer&) = delete;
    CNvPathRenderer& operator=(const CNvPathRenderer&) = delete;

    void PrecompilePrograms();
    void TrimBuffers();
    void ReleaseResources();

    // Fills path (through pathTransform and projection) into the viewport of target. Nothing for
    // a target that is not RGBA8 or RGBA16F, a path with non-finite points (logged) or a busy
    // command buffer; a missing or empty path only clears when asked.
    void DrawPath(CZebTexture* target, const SNvPathViewport& viewport, const QMatrix4x4& projection, int32_t blendMode,
                  uint32_t flags, CNvGraphicsPath* path, const CNvTransform& pathTransform, const SNvPathFillStyle& fill);

    int32_t SampleCount() const { return m_sampleCount; }
    bool RendersMultisampledToTexture() const { return m_multisampleToTexture; }
    CZebContext* Context() const { return m_context; }
    // Batches of the last draw, and the GPU buffers made so far (for tests and benchmarks).
    int32_t LastBatchCount() const { return m_lastBatchCount; }
    int32_t BuffersMade() const { return m_buffersMade; }

    struct SBatch
    {
        CZebBuffer* vertices = nullptr;
        CZebBuffer* indices = nullptr;
        int32_t indexCount = 0;
    };
    struct SGeometry
    {
        std::vector<SBatch> batches;
        int32_t fanOrigin = 0;
        int32_t vertexCount = 0; // in the open batch
        int32_t indexCount = 0;
        bool failed = false;
    };

    // The flattened fans of a path, without drawing (tests and benchmarks); its buffers go back
    // to the pools with ReleasePathGeometry.
    bool BuildPathGeometry(CNvGraphicsPath* path, int32_t width, int32_t height, const QMatrix4x4& projection,
                           SGeometry* geometry);
    void ReleasePathGeometry(SGeometry* geometry);

private:
    bool ReservePathGeometry(SGeometry* g, int32_t vertices, int32_t indices);
    void FlushPathGeometryBatch(SGeometry* g);
    void AppendVertex(SGeometry* g, const CNvPointF& p, bool withTriangle);
    CZebBuffer* AcquirePooledPathBuffer(int32_t size, bool vertex);
    void ReturnPooledPathBuffer(CZebBuffer* buffer, bool vertex);
    CZebGraphicsPipelineState* PathProgram(bool gradient, int colourOut, int multisample, int scissor, int blendMode,
                                           int halfFloat);
    CZebGraphicsPipelineState* CompositeProgram(int blendMode, int halfFloat, int scissor);
    bool DrawPathStencil(CZebCommandBuffer* cb, const SGeometry& g, const QMatrix4x4& mvp, int multisample,
                         int blendMode, int halfFloat);
    bool DrawPathCover(CZebCommandBuffer* cb, const SGeometry& g, const QMatrix4x4& mvp, int multisample, int scissor,
                       int blendMode, int halfFloat, const SNvPathFillStyle& fill, const SZebScissorRect* scissorRect);
    bool DrawResolvedPath(CZebCommandBuffer* cb, CZebTexture* resolve, int32_t x, int32_t y, int32_t w, int32_t h,
                          int blendMode, int halfFloat, int scissor, const SZebScissorRect* scissorRect);
    void DrawBatches(CZebCommandBuffer* cb, const SGeometry& g);

    CZebContext* m_context = nullptr;
    int32_t m_sampleCount = 1;
    bool m_growBuffers = false;
    bool m_multisampleToTexture = false;
    std::unique_ptr<CNvZebTextureArray> m_renderBuffers;
    std::deque<CZebBuffer*> m_vertexPool;
    std::deque<CZebBuffer*> m_indexPool;
    std::vector<float> m_vertexScratch;
    std::vector<uint16_t> m_indexScratch;
    CZebTexture* m_gradientRamp = nullptr;
    std::unique_ptr<SNvZebTextureHolder> m_resolve8;
    std::unique_ptr<SNvZebTextureHolder> m_resolve16;
    CZebBuffer* m_stencilUniforms = nullptr;
    CZebBuffer* m_coverUniforms = nullptr;
    CZebBuffer* m_compositeUniforms = nullptr;
    CZebBuffer* m_quadVertices = nullptr;
    CZebSampler* m_nearestSampler = nullptr;
    CZebSampler* m_linearSampler = nullptr;
    CZebGraphicsPipelineState* m_colorPrograms[112] = {};
    CZebGraphicsPipelineState* m_gradientPrograms[112] = {};
    CZebGraphicsPipelineState* m_compositePrograms[28] = {};
    bool m_programFailed[2][112] = {};
    bool m_compositeFailed[28] = {};
    int32_t m_lastBatchCount = 0;
    int32_t m_buffersMade = 0;
};

// The squared distance of p from the segment a–b (from the nearer end beyond it).
float NvControlPointDistanceSquared(const CNvPointF& p, const CNvPointF& a, const CNvPointF& b);
