#pragma once
// "host_gpu_copier": the built-in effect that moves a picture between host memory and the GPU.
// Host input, GPU output: every decoded host format (planar, semi-planar and packed YUV of 8 and
// 10 bits, grey, RGB with or without premultiplied alpha) is converted into an RGBA8 or RGBA16F
// texture with its YUV matrix and range, its HDR transfer (optionally tone-mapped) and an RGB gain.
// GPU input, host output: the texture is converted into packed or planar YUV of 8 or 10 bits or
// into RGBA. Runs on the thread whose render context is current.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_host_video_effect.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"

class CZebBuffer;
class CZebGraphicsPipelineState;
class CZebSampler;
class CZebTexture;
struct SZebResourceBinding;
struct SZebViewport;

class CNvHostGPUCopierDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvHostGPUCopierDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAGS_SAME_GEOMETRY;
    }
};

class CNvHostGPUCopier : public CNvBaseGPUVideoEffect
{
public:
    CNvHostGPUCopier() = default;

    // Observers for tests and benchmarks.
    int32_t DrawCount() const { return m_drawCount; }
    int32_t DirectUploadCount() const { return m_directUploadCount; }
    // Downloads made by the 4:2:0 passes.
    int32_t Yuv420DownloadCount() const { return m_yuv420Count; }
    // Pictures converted by ConvertYuv420Picture.
    int32_t Yuv420ConversionCount() const { return m_yuv420Conversions; }
    // Those of the 4:2:0 downloads that drew and read back only the part of the picture its content
    // rectangle covers (see DownloadYuv420).
    int32_t Yuv420ContentDownloadCount() const { return m_yuv420ContentCount; }
    // The luma plane texture the last 8-bit YUV upload went through (no reference added).
    CZebTexture* LastUploadLumaTexture() const { return m_y.texture; }

    enum EUploadKind : int32_t
    {
        UPLOAD_YUV420P,
        UPLOAD_YUY2,
        UPLOAD_NV12,
        UPLOAD_P10,
        UPLOAD_P010,
        UPLOAD_YUV420P_HDR,
        UPLOAD_NV12_HDR,
        UPLOAD_P10_HDR,
        UPLOAD_P010_HDR,
        UPLOAD_YUV420P_TRANSFORMED,
        UPLOAD_KIND_COUNT,
    };

    // The upload program of a prepared host pixel format, SDR or HDR (PQ or HLG); -1 for a format
    // that goes up through a shuffle or not at all. One row a format: the HDR kinds do not follow
    // the SDR kinds in the same order, so no kind is ever worked out from another. Packed 4:2:2 has
    // no HDR program: an HDR one goes up through its SDR program, its transfer left as it is.
    static int32_t UploadKindOf(int32_t format, bool hdr);

    // An 8-bit planar 4:2:0 host picture straight into the 8-bit 4:2:0 host picture `output` of its
    // size, in the output's colour description, its colour and alpha times `level` (0..1] over
    // black: its planes go up (four luma samples a texel; U and V interleaved, two pairs a texel),
    // one luma and one chroma pass compute the output's samples from the source's in floating point
    // (no RGB texture between, so nothing out of the RGB cube is clipped and each sample is rounded
    // once), one read-back. Runs on the calling thread's render context. NV_E_NOT_IMPLEMENTED when
    // the context has no programs for it.
    // With a colour transform (see UploadTransformed; level 1 only), what drawing the transformed
    // picture and reading it back makes, each sample's RGB limited before and after the transform.
    NvResult ConvertYuv420Picture(INvVideoFrame* host, float level, INvVideoFrame* output,
                                  const float* transform = nullptr);

    // An 8-bit planar 4:2:0 SDR host picture up into the GPU RGBA8 frame `output` of its size, its
    // colour then mapped by `transform` in the same pass: the upload's RGB, limited to 0 … 1 as the
    // texture would hold it, times the 3 × 3 matrix in transform[0..8] (column-major) plus the offset
    // transform[9..11]. What uploading and then drawing that colour transform makes, without the
    // 8-bit rounding between them and without a second full-frame pass. Runs on the calling
    // thread's render context.
    NvResult UploadTransformed(INvVideoFrame* host, INvVideoFrame* output, const float transform[12]);

    // The GPU frame `input` (RGBA8 or RGBA16F) into the 8-bit planar 4:2:0 host picture `output` of
    // its size, in the output's colour description, through the 4:2:0 passes, its RGB read as the
    // SDR working colour whatever the texture's format: a half-float picture of an SDR timeline is
    // converted as it is (no tone map, and colours outside 0 … 1 are not limited before the
    // conversion). NV_E_NOT_IMPLEMENTED when the context has no programs for it.
    NvResult DownloadSdrYuv420(INvVideoFrame* input, INvVideoFrame* output);

protected:
    ~CNvHostGPUCopier() override;

    void GetSupportedPixelFormats(uint32_t inputIndex, std::vector<int32_t>* formats) override;
    bool SkipMemoryLocationCheck() override { return true; }
    NvResult InitRenderer() override;
    void DoCleanupRenderer() override;
    void OnTrimCachedResources() override;
    void PreparePrograms() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;

private:
    NvResult Upload(INvVideoFrame* input, INvVideoFrame* output, float gain, const float* transform = nullptr);
    void RotateUploadPlanes();
    void ReleaseSpareUploadPlanes();
    NvResult Download(INvVideoFrame* input, INvVideoFrame* output);
    // 8-bit SDR 4:2:0 from an RGBA8 source (or a half-float one of SDR colour): a luma pass (four
    // pixels per texel) and a chroma pass over the kept chroma rows only (two samples per texel),
    // both into one target read back at once. The same samples as the 4:2:2 pack and its
    // de-interleave. NV_E_NOT_IMPLEMENTED when
    // the context has no programs for it (the caller packs).
    // A source that states its content rectangle (everything outside it transparent black, as a
    // picture placed alone over a clear says), or a surround of black RGB (a composite of placed
    // pictures over a black clear), is drawn and read back only over the luma rows and texel
    // columns that rectangle touches; the rest of the planes get what the passes make of black,
    // so the bytes are those of the whole picture's passes.
    NvResult DownloadYuv420(INvVideoFrame* input, INvVideoFrame* output, int32_t width, int32_t height);
    // ConvertYuv420Picture's planes: the luma plane four samples a texel into m_yPacked, U and V
    // interleaved (U0 V0 U1 V1) into m_uvPacked; each row's last texel filled up past the edge.
    bool UploadPackedLuma(const SNvImagePlanes& planes, int32_t w, int32_t h);
    bool UploadInterleavedChroma(const SNvImagePlanes& planes, int32_t cw, int32_t ch);
    // The two 4:2:0 passes of `pipelines` with their parameter block (blockFloats floats) and
    // bindings into the 4:2:0 target, read back into output's planes.
    // `band`, when given, limits them to its luma rows [top, bottom) and texel columns [left, right)
    // and fills the rest of the planes with its samples.
    struct SYuv420Band
    {
        int32_t left, right, top, bottom;
        uint8_t fill[3];
    };
    NvResult DrawYuv420Passes(CZebGraphicsPipelineState* const pipelines[2], const float* block,
                              int32_t blockFloats, const SZebResourceBinding* entries, int32_t entryCount,
                              INvVideoFrame* output, int32_t width, int32_t height,
                              const SYuv420Band* band = nullptr);
    // Writes two quads (`quadBytes` each: the luma pass's, then the chroma pass's) and draws each with
    // its program and viewport (views[0], views[1]) into target in one pass; false when any step fails.
    bool DrawQuadPair(CZebTexture* target, CZebGraphicsPipelineState* const pipelines[2], const float* vertices,
                      int32_t quadBytes, const SZebViewport* views, const SZebResourceBinding* entries,
                      int32_t entryCount);
    // The band's passes and read-backs (its target bottom-up), into planes.
    NvResult DrawYuv420Band(CZebGraphicsPipelineState* const pipelines[2], const float* block, int32_t blockFloats,
                            const SZebResourceBinding* entries, int32_t entryCount, const SNvImagePlanes& planes,
                            int32_t width, int32_t height, const SYuv420Band& band);
    CZebGraphicsPipelineState* Shuffle(int32_t index, int32_t outputIndex);
    CZebGraphicsPipelineState* UploadPipeline(int32_t kind, int32_t outputIndex);
    CZebGraphicsPipelineState* DownloadPipeline(int32_t index);
    // 0 the luma pass, 1 the chroma pass of DownloadYuv420; 2 and 3 those of ConvertYuv420Picture,
    // 4 and 5 those of ConvertYuv420Picture with a colour transform.
    CZebGraphicsPipelineState* Yuv420Pipeline(int32_t pass);
    bool WriteUniforms(const void* data, int32_t size);
    // One pass of four vertices into the target's top-left width × height.
    NvResult Draw(CZebTexture* target, int32_t width, int32_t height, CZebGraphicsPipelineState* pipeline,
                  const SZebResourceBinding* entries, int32_t entryCount, const float* vertices,
                  int32_t floatsPerVertex);
    CZebBuffer* HdrParams(int32_t transfer, INvVideoFrame* frame, bool toneMap);

    bool m_backendFlags[2] = {false, false};
    CZebBuffer* m_uniforms = nullptr;
    CZebBuffer* m_vertices = nullptr;
    CZebSampler* m_samplers[3] = {nullptr, nullptr, nullptr};
    SNvZebTextureHolder m_rgb, m_pack, m_y, m_u, m_v, m_uv, m_pack16, m_y16, m_u16, m_v16, m_uv16;
    // ConvertYuv420Picture's planes: luma four samples a texel, U and V interleaved two pairs a texel.
    SNvZebTextureHolder m_yPacked, m_uvPacked;
    // Upload planes in turn: before each upload the holders above trade places with a spare set, so
    // that an upload never writes a texture that a conversion draw still queued reads (that write
    // would wait for the queued work).
    static constexpr int32_t kUploadHolderCount = 11;
    SNvZebTextureHolder m_spareUploadPlanes[2][kUploadHolderCount];
    int32_t m_nextSpareUploadPlanes = 0;
    bool m_both16 = false; // R16 and RG16 both usable: 10-bit samples upload as they are
    SNvAlignedBuffer m_scratch{65536};
    CZebGraphicsPipelineState* m_shuffle[7][2] = {};
    CZebGraphicsPipelineState* m_upload[UPLOAD_KIND_COUNT][2] = {};
    CZebGraphicsPipelineState* m_download[7] = {};
    CZebGraphicsPipelineState* m_yuv420[6] = {};
    bool m_yuv420Missing[3] = {false, false, false}; // its programs could not be made: never asked for again
    SNvZebTextureHolder m_yuv420Target; // luma rows, then the chroma rows
    int32_t m_yuv420Count = 0;
    int32_t m_yuv420Conversions = 0;
    int32_t m_yuv420ContentCount = 0;
    int32_t m_drawCount = 0;
    int32_t m_directUploadCount = 0;
};

NvResult NvCreateHostGPUCopierDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateHostGPUCopier(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                               uint8_t managerFlag, INvVideoEffect** effect);

// How many 4:2:0 downloads copiers of this process made of a placed picture's content rectangle
// only (tests).
uint64_t NvHostGpuCopierContentDownloadCount();

// The YUV matrix index the copier uses for a frame's colour description: 1 BT.601, 2 BT.709,
// 3 BT.2020 limited range; 4, 5, 6 the same in full range.
int32_t NvHostGpuCopierMatrixIndex(int32_t matrix, int32_t fullRange);
// YUV to RGB gains of an index: luma, R from V, G from U, G from V, B from U.
void NvHostGpuCopierYuvToRgb(int32_t index, double gains[5]);
// RGB to YUV weights of an index: Kr, Kg, Kb, Ur, Ug, Ub, Vr, Vg, Vb.
void NvHostGpuCopierRgbToYuv(int32_t index, double weights[9]);
// Where an index's samples start, normalised to the sample range: Y' black (0 in full range) and
// the centre of U and V, for 8-bit or 10-bit samples.
struct SNvYuvOffsets
{
    double luma;
    double chroma;
};
SNvYuvOffsets NvHostGpuCopierYuvOffsets(int32_t index, bool tenBit);
