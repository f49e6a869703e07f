/*
 * Records rendering, compute and copy calls first and turns them into GL calls later. The public
 * methods check their input and append records; Commit hands each record to Execute, which picks
 * the matching Exec method by kind. Passes are numbered, and the number links a barrier record to
 * the list of resources that pass touches. The members fall in two groups: the state of recording,
 * and caches of GL bindings used only in replay. Within a pass the pipeline must be set before
 * vertex buffers or shader resources, and Reset follows Commit.
 */
#pragma once
// The OpenGL context's single command buffer. Recording touches no GL: calls become fixed-size
// records in one array (coordinates already flipped to GL's bottom-left origin) with references
// held on everything they use; Commit replays them into GL calls through the context's state cache.

#include "engine/render/abstraction/zeb_resource.h"
#include "engine/render/opengl/nv_opengl_functions.h"

#include <unordered_set>
#include <vector>

class CZebGraphicsRenderTarget;
class CZebOglBuffer;
class CZebOglContext;
class CZebOglGraphicsPipelineState;
class CZebOglComputePipelineState;
class CZebOglTexture;
struct SZebOglProgram;

// The values link Append to the switch in Execute. A kind without a case there falls to the
// default and is silently dropped.
enum EZebOglCommandKind : int32_t
{
    ZEB_OGL_CMD_BEGIN_PASS = 0,
    ZEB_OGL_CMD_BIND_GRAPHICS_PIPELINE = 1,
    ZEB_OGL_CMD_BIND_RESOURCES = 2,
    ZEB_OGL_CMD_BIND_VERTEX_BUFFERS = 3,
    ZEB_OGL_CMD_BIND_INDEX_BUFFER = 4,
    ZEB_OGL_CMD_VIEWPORT = 5,
    ZEB_OGL_CMD_SCISSOR = 6,
    ZEB_OGL_CMD_CLEAR = 7,
    ZEB_OGL_CMD_BLEND_CONSTANTS = 8,
    ZEB_OGL_CMD_STENCIL_REFERENCE = 9,
    ZEB_OGL_CMD_DRAW = 10,
    ZEB_OGL_CMD_DRAW_INDEXED = 11,
    ZEB_OGL_CMD_RESOLVE = 12,
    ZEB_OGL_CMD_END_PASS = 13,
    ZEB_OGL_CMD_BIND_COMPUTE_PIPELINE = 14,
    ZEB_OGL_CMD_DISPATCH = 15,
    ZEB_OGL_CMD_COPY_TEXTURE = 16,
    ZEB_OGL_CMD_GENERATE_MIPMAP = 17,
    ZEB_OGL_CMD_PASS_BARRIER = 18,
};

// One recorded command: a kind and generic slots whose meaning depends on the kind.
struct SZebOglCommand
{
    int32_t kind = 0;
    // A pointer must be cast back to the exact type it was stored as before any downcast: a
    // texture stored as CZebTexture* goes through CZebTexture* first. The slots own nothing.
    void* p[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    // Resolves and texture copies use the most, i[0] to i[9].
    int32_t i[12] = {};
    // A viewport fills all six: the rectangle, then the depth range.
    float f[6] = {};
};

class CZebOglCommandBuffer : public CZebCommandBuffer
{
public:
    explicit CZebOglCommandBuffer(CZebOglContext* context);

    void BeginEncoding(int32_t option) override;
    void EndEncoding() override;
    void Commit() override;
    void Reset() override;
    void DoBeginGraphicsPass(CZebGraphicsRenderTarget* target, int32_t option) override;
    void DoEndGraphicsPass() override;
    void DoSetGraphicsPipelineState(CZebGraphicsPipelineState* pipeline) override;
    void DoSetVertexBuffers(const SZebVertexBufferBinding* bindings, int32_t count, CZebBuffer* indexBuffer,
                            uint32_t indexOffset, bool indices32) override;
    void DoSetViewport(const SZebViewport& viewport) override;
    void DoSetScissor(const SZebScissorRect& rect) override;
    void SetBlendConstants(float r, float g, float b, float a) override;
    void SetStencilReference(int32_t reference) override;
    void DoDraw(int32_t vertexCount, int32_t firstVertex, int32_t instanceCount,
                int32_t firstInstance) override;
    void DoDrawIndexed(int32_t indexCount, int32_t firstIndex, int32_t baseVertex, int32_t instanceCount,
                       int32_t firstInstance) override;
    void DoBeginBlitPass() override;
    void EndComputePass() override;
    void SetComputePipelineState(CZebComputePipelineState* pipeline) override;
    void Dispatch(int32_t x, int32_t y, int32_t z) override;
    void DoSetShaderResourceBindings(CZebShaderResourceBindings* bindings) override;
    void BeginComputePass() override;
    void DoEndBlitPass() override;
    void CopyTexture(CZebTexture* source, int32_t sourceFace, int32_t sourceLevel, int32_t x, int32_t y,
                     int32_t width, int32_t height, CZebTexture* destination, int32_t destinationFace,
                     int32_t destinationLevel, int32_t dx, int32_t dy) override;
    void DoGenerateMipmap(CZebTexture* texture) override;
    void ReleaseRecordingStorage() override;

    bool IsEncoding() const { return m_encoding; }
    int32_t Option() const { return m_option; }
    int32_t CommandCount() const { return int32_t(m_commands.size()); }
    const SZebOglCommand& CommandAt(int32_t index) const { return m_commands[size_t(index)]; }

    // Resource binding helpers of command execution.
    void BindTextureToUnit(CZebOglTexture* texture, int32_t unit);
    // Returns false when the buffer is null or invalid or its GL storage could not be made; the
    // caller must then not bind it.
    bool UploadCurrentCopy(CZebOglBuffer* buffer);

protected:
    ~CZebOglCommandBuffer() override;

private:
    // What one pass uses, filled while recording and read by ExecPassBarrier.
    struct SPassRecord
    {
        std::unordered_set<CZebResource*> resources;
        bool crossContext = false;
    };
    // The index buffer in force during replay. A type of 0 means none, and indexed draws are then
    // skipped with a warning.
    struct SIndexState
    {
        GLenum type = 0;
        int32_t size = 0;
        int32_t offset = 0;
    };
    // The last range bound to one indexed binding point; it counts only while valid is true.
    struct SBufferBinding
    {
        GLuint name = 0;
        int32_t offset = 0;
        int32_t size = 0;
        bool valid = false;
    };

    SZebOglCommand& Append(int32_t kind);
    bool TrackingActive() const;
    void TrackResource(CZebResource* resource);
    void PassBarrierStep();
    void RecordResolves();

    // Execution.
    void Execute(const SZebOglCommand& c, SIndexState& index);
    void ExecBeginPass(CZebGraphicsRenderTarget* target);
    void ExecBindGraphicsPipeline(CZebOglGraphicsPipelineState* pipeline);
    void ExecBindResources(CZebOglGraphicsPipelineState* graphics, CZebOglComputePipelineState* compute,
                           CZebShaderResourceBindings* bindings);
    void ExecUniformBuffer(SZebOglProgram* program, CZebOglBuffer* buffer, int32_t binding, int32_t offset,
                           int32_t size);
    void EmulateUniforms(SZebOglProgram* program, CZebOglBuffer* buffer, int32_t binding, int32_t offset);
    void ExecBindVertexBuffers(const SZebOglCommand& c);
    void ExecBindIndexBuffer(const SZebOglCommand& c, SIndexState& index);
    void ExecResolve(const SZebOglCommand& c);
    void ExecEndPass(CZebGraphicsRenderTarget* target);
    void ExecPassBarrier(int32_t passIndex);
    void ExecCopyTexture(const SZebOglCommand& c);
    void ExecDispatch(const SZebOglCommand& c);
    void BindBufferRangeCached(GLenum target, int32_t slot, GLuint name, int32_t offset, int32_t size);

    CZebOglContext* m_oglContext;
    bool m_encoding = false;
    int32_t m_option = 0;
    // Commit empties it but keeps its capacity for the next recording.
    std::vector<SZebOglCommand> m_commands;

    // Null outside graphics passes and in a pass whose target has no size; the recording methods
    // test it to drop such calls.
    CZebGraphicsRenderTarget* m_target = nullptr;
    int32_t m_targetWidth = -1;
    int32_t m_targetHeight = -1;
    CZebOglGraphicsPipelineState* m_graphicsPipeline = nullptr;
    CZebOglComputePipelineState* m_computePipeline = nullptr;
    CZebShaderResourceBindings* m_bindings = nullptr;
    // Number of the current pass in this recording, and its index in m_passRecords.
    int32_t m_passIndex = 0;
    bool m_dispatchRecorded = false; // shader writes of this recording need barriers before use
    // The pipeline the last bind record set, as opposed to the one current in the pass. Null
    // forces the next bind to be recorded.
    CZebOglGraphicsPipelineState* m_lastGraphicsPipeline = nullptr;
    CZebOglComputePipelineState* m_lastComputePipeline = nullptr;
    // One entry and one reference for each pass begun, duplicates included.
    std::vector<CZebGraphicsRenderTarget*> m_heldTargets;
    std::vector<SPassRecord> m_passRecords;

    // Names of the 2D textures on units 0 to 7. An entry counts only when its m_unitValid flag is
    // set, and Commit clears the flags.
    GLuint m_unitCache[8] = {};
    bool m_unitValid[8] = {};
    // Slots 0 to 15 are uniform buffer bindings, slots 16 to 31 are shader storage bindings.
    SBufferBinding m_bufferBindings[32];
};
