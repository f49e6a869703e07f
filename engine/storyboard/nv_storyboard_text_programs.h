#pragma once
// The programs that draw storyboard text: glyph and shadow quads (with or without karaoke colouring)
// and rounded background rectangles with a half-pixel fringe. Draws are collected into a batch and
// encoded as one graphics pass on one target; vertex and uniform buffers come from pools recycled
// per frame, and every rounded rectangle has vertices of its own, so two backgrounds in one pass
// keep their own geometry. Used on the thread of the render context it was initialised on.

#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_types.h"

#include <QMatrix4x4>

#include <memory>
#include <vector>

class CNvZebBufferPool;
class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;

enum ENvStoryboardTextProgram : int32_t
{
    NV_SB_TEXT_PROGRAM_SHAPE = 0,
    NV_SB_TEXT_PROGRAM_KARAOKE = 1,
    NV_SB_TEXT_PROGRAM_SMOOTH_COLOR = 2,
    NV_SB_TEXT_PROGRAM_COUNT = 3,
};

// Rounded rectangle mesh: four corners of 21 arc points each, a centre and a fringe ring.
constexpr int32_t StoryboardMeshSegmentCount = 84;
constexpr int32_t StoryboardMeshVertexCount(int32_t n)
{
    return 2 * n + 1;
}
constexpr int32_t StoryboardMeshIndexCount(int32_t n)
{
    return 9 * n;
}

// Fills 169 vertices of (x, y, offsetX, offsetY): the centre, the outline points and the fringe
// points with their outward arc vectors. The radius is limited to half the shorter side; radius 0
// gives a plain rectangle without fringe offsets.
void BuildRoundedRectMesh(const CNvRectF& rect, float radius, float* vertices);
// The fan and fringe triangles of the mesh.
void BuildRoundedRectIndices(uint16_t* indices);

struct SNvStoryboardShapeQuad
{
    CNvRectF rect; // scene units, y up
    CZebTexture* texture = nullptr;
    QMatrix4x4 mvp;
    float shapeColor[4] = {1, 1, 1, 1};
    bool useShapeColor = false; // shadows: the texel's coverage in the shape colour
    float rgbGain = 1;
    bool karaoke = false;
    float karaokeColorDiff[3] = {0, 0, 0};
    float karaokeFactor = 0;
    bool onlyDrawKaraoke = false;
};

class CNvStoryboardTextPrograms
{
public:
    CNvStoryboardTextPrograms();
    ~CNvStoryboardTextPrograms();
    CNvStoryboardTextPrograms(const CNvStoryboardTextPrograms&) = delete;
    CNvStoryboardTextPrograms& operator=(const CNvStoryboardTextPrograms&) = delete;

    bool Init();
    void Cleanup();
    CZebGraphicsPipelineState* Program(int32_t program, int32_t kind, bool halfFloat);

    // Starts collecting draws for a target; kind is the blend kind of every draw that follows.
    void Begin(CZebTexture* target, bool halfFloat, int32_t loadAction, const float clearColor[4] = nullptr);
    void SetKind(int32_t kind) { m_kind = kind; }
    bool AddQuad(const SNvStoryboardShapeQuad& quad);
    // A premultiplied rounded rectangle of the colour at the opacity and gain.
    bool AddRoundedRect(const CNvRectF& rect, const float colour[4], float radius, int32_t targetWidth,
                        int32_t targetHeight, const QMatrix4x4& mvp, float opacity, float rgbGain);
    // Encodes the collected draws as one pass; false when nothing could be encoded.
    bool End();

    void Recycle();
    void TrimPools();
    // Passes encoded and draws submitted so far.
    int64_t PassCount() const { return m_passes; }
    int64_t DrawCount() const { return m_draws; }

private:
    struct SDraw
    {
        CZebGraphicsPipelineState* pipeline = nullptr;
        CZebBuffer* vertices = nullptr; // pooled, one reference
        CZebBuffer* uniforms = nullptr; // pooled, one reference
        CZebTexture* texture = nullptr;
        bool indexed = false;
    };
    void DropBatch();

    CZebGraphicsPipelineState* m_programs[NV_SB_TEXT_PROGRAM_COUNT][14] = {};
    CZebBuffer* m_meshIndices = nullptr;
    CZebSampler* m_sampler = nullptr;
    std::unique_ptr<CNvZebBufferPool> m_quadVertices;
    std::unique_ptr<CNvZebBufferPool> m_meshVertices;
    std::unique_ptr<CNvZebBufferPool> m_uniforms;
    CZebTexture* m_target = nullptr;
    bool m_halfFloat = false;
    int32_t m_loadAction = 1;
    float m_clear[4] = {0, 0, 0, 0};
    int32_t m_kind = 1;
    std::vector<SDraw> m_batch;
    int64_t m_passes = 0;
    int64_t m_draws = 0;
};
