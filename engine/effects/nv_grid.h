#pragma once
// "grid" draws its input as a relief: a flat mesh over the frame, each vertex lifted towards a
// fixed perspective camera by the brightness under it (read in the vertex stage), drawn as grid
// lines, horizontal lines or points in the input's colours on transparent black. The mesh is
// built on the host for a mode, an output size and an input orientation, and rebuilt when any of
// them changes (so a flipped input is not drawn upside down, and an export at another size does
// not keep the preview's mesh).

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"

#include <vector>

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;

enum : int32_t
{
    NV_GRID_PARAM_AMPLITUDE = 100,
    NV_GRID_PARAM_MODE = 200,
};

class CNvGridDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvGridDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // One GPU input whose image position, pixel aspect and proxy scale the output keeps.
    uint32_t GetEffectFlags() override { return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER; }
    void DefineParams() override;
};

// The grid's host mesh: rows from the top (y = +1) to the bottom, columns from the left.
struct SNvGridMesh
{
    int32_t columns = 0; // column intervals
    int32_t rows = 0;    // row intervals
    std::vector<uint16_t> indices;
    std::vector<float> vertices; // x, y, z, u, v per vertex
};

class CNvGrid : public CNvBaseGPUVideoEffect
{
public:
    CNvGrid() = default;

    // Intervals of a mode on an output: mode 0 99 × 99; modes 1 and 2 249 along the longer side and
    // the shorter side's share of it, truncated.
    static void MeshIntervals(int32_t mode, int32_t width, int32_t height, int32_t* columns, int32_t* rows);
    // Mode 0: every cell's horizontal and vertical segments; modes 1 and 2: horizontal segments only.
    static void BuildIndices(int32_t mode, int32_t columns, int32_t rows, std::vector<uint16_t>* indices);
    // Texture coordinates put the picture's top row on the mesh's top row in either storage order.
    static void BuildVertices(int32_t columns, int32_t rows, bool bottomUp, std::vector<float>* vertices);
    static SNvGridMesh BuildMesh(int32_t mode, int32_t width, int32_t height, bool bottomUp);

    // How many times the mesh was built and uploaded (for tests).
    int32_t MeshBuildCount() const { return m_meshBuilds; }

protected:
    ~CNvGrid() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;
    void OnTrimCachedResources() override;

private:
    bool PrepareProgram(int variant, bool points);
    NvResult DrawGrid(int variant, bool points, CZebTexture* source, INvVideoFrame* output,
                      INvEffectSettings* settings);
    void ReleaseMesh();

    CZebSampler* m_nearest = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebGraphicsPipelineState* m_programs[2][2] = {}; // [variant][points]
    SNvZebBufferHolder m_indices;
    SNvZebBufferHolder m_vertices;
    // What the uploaded mesh was built for.
    bool m_meshBuilt = false;
    int32_t m_mode = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_bottomUp = false;
    int32_t m_indexCount = 0;
    int32_t m_meshBuilds = 0;
};

NvResult NvCreateGridEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                            uint8_t managerFlag, INvVideoEffect** effect);
