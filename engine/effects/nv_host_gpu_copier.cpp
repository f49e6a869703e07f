/*
 * Moves pictures between host memory and GPU textures, letting shaders convert the pixel format.
 * RenderEffect chooses Upload or Download by where the two frames lie, while UploadTransformed,
 * DownloadSdrYuv420 and ConvertYuv420Picture can be called directly and make the renderer
 * themselves. An upload fills plane textures and draws them into the output; most downloads draw
 * into a packed target, read it back and split it into planes. The passes share one uniform
 * buffer, one vertex buffer and one scratch buffer, so each step must fill them again before it
 * uses them.
 */
#include "engine/effects/nv_host_gpu_copier.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/effects/nv_video_effect_resource_manager.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/convert/nv_high_bit_convert.h"
#include "engine/media/convert/nv_image_convert_context.h"
#include "engine/media/convert/nv_layout_convert.h"
#include "engine/media/frames/nv_frame_conform_helpers.h"
#include "engine/render/abstraction/nv_common_pipelines.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_device.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_resource.h"
#include "engine/render/opengl/zeb_ogl_resources.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

// The 19 floats of SUploadBlock: offsets in floats 0 to 2, the matrix in 4 to 15, and up to three
// scalars in 16 to 18.
constexpr int32_t kUniformBytes = 76;
// The transformed upload's block: the upload block's five rows and the colour transform's three.
constexpr int32_t kTransformedUniformBytes = 128;
// The largest block: the transformed plane conversion's nine rows.
constexpr int32_t kLargestUniformBytes = 144;
// Room for four corners of eight floats, a position and three coordinate pairs: 4 * 8 * 4 = 128
// bytes. The two quads of a 4:2:0 pass pair, four floats a corner, need the same 2 * 4 * 4 * 4 =
// 128.
constexpr int32_t kVertexBytes = 128;

// Shared by all copiers of the process and possibly raised from several threads. Relaxed order is
// enough because the number guards no other data.
std::atomic<uint64_t> g_contentDownloads{0};

// A colour transform (column-major 3 x 3, then the offset) as the three rows the transformed
// programs read: row r holds the matrix's row r and, last, its offset.
void TransformRows(const float transform[12], float rows[12])
{
    // This is a transpose with the offset appended: rows[1] takes transform[3], rows[4] takes
    // transform[1], and rows[3] takes the first offset, transform[9].
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            rows[4 * r + c] = transform[c * 3 + r];
        rows[4 * r + 3] = transform[9 + r];
    }
}

// The weights of red and blue in luma. Green's is what remains, 1 - kr - kb, so the three add up
// to 1 and white keeps full luma.
struct SLuma
{
    double kr, kb;
};

// Takes the indices made by NvHostGpuCopierMatrixIndex. The weights are those of BT.601 for 1 and
// 4, BT.2020 for 3 and 6, and BT.709 for the rest; the two indices of a pair differ only in range.
SLuma LumaOfIndex(int32_t index)
{
    switch (index) {
    case 1:
    case 4:
        return {0.299, 0.114};
    case 3:
    case 6:
        return {0.2627, 0.0593};
    default:
        return {0.2126, 0.0722};
    }
}

bool IsFullRangeIndex(int32_t index)
{
    // Indices 1 to 3 are limited range and 4 to 6 the same matrices in full range.
    return index >= 4;
}

// Texture coordinate extent of a plane `size` samples wide inside a texture `textureSize` wide.
float FullExtent(int32_t size, int32_t textureSize)
{
    // The textures can be larger than the picture, so the coordinates stop where the picture ends:
    // 1920 samples in a texture 2048 wide give 0.9375.
    return float(double(size) / double(textureSize));
}

// Extent of a half-resolution plane of an image `size` wide, so that output pixel i samples chroma
// sample i / 2 with nearest filtering.
float HalfExtent(int32_t size, int32_t textureSize)
{
    // A single pixel reads the middle of texel 0 when its extent is half a texel. Handling it here
    // also keeps size - 1 below from being zero.
    if (size <= 1)
        return float(0.5 / double(textureSize));
    const double half = double(size / 2) / double(textureSize);
    // Odd sizes need the correction because size / 2 rounds down. For 5 pixels, 2 * 5 / 4 = 2.5
    // texels, so the pixel centres fall at 0.25, 0.75, 1.25, 1.75 and 2.25, which are texels 0, 0,
    // 1, 1, 2. Without it the last pixel would read texel 1.
    return float((size & 1) ? half * double(size) / double(size - 1) : half);
}

struct SExtent
{
    float u, v;
};

// Four corners (context order) with one texture coordinate pair per extent. Host row 0 sits at the
// bottom of the viewport, which is row 0 of the GL target: what was uploaded top row first stays so.
// `flipV` takes the coordinates from the far end of the texture instead (a bottom-up source).
int32_t BuildQuad(CZebContext* context, const SExtent* extents, int32_t count, const float* vStart,
                  float* out)
{
    // Each corner is written as its position followed by one pair per extent, and the return value
    // is the number of floats per corner. One extent gives 4 and three give 8, in which case out
    // must hold 32 floats.
    int32_t n = 0;
    for (int corner = 0; corner < 4; ++corner) {
        float xy[2];
        context->GetQuadCorner(corner, xy);
        out[n++] = xy[0];
        out[n++] = xy[1];
        for (int32_t e = 0; e < count; ++e) {
            out[n++] = xy[0] < 0 ? 0.0f : extents[e].u;
            const float start = vStart ? vStart[e] : 0.0f;
            // A non-zero start runs downwards from there: start 1 with extent 0.75 goes from 1 at
            // the bottom of the viewport to 0.25 at the top. A start of 0, or no vStart, runs
            // upwards.
            const float end = vStart && vStart[e] != 0.0f ? start - extents[e].v : start + extents[e].v;
            out[n++] = xy[1] < 0 ? start : end;
        }
    }
    return (count + 1) * 2;
}

// The columns [x0, x1) of the rows [y0, y1) of a plane that a 4:2:0 download's passes drew.
struct SPlaneSpan
{
    int32_t x0, x1, y0, y1;
};

// Fills 4:2:0 planes from the rows the download's passes read back, rowBytes apart: from lumaRows
// the luma samples of `luma` (its first row and column first), from chromaRows the U V pairs of
// `chroma`; every other sample of a plane gets that plane's fill.
void UnpackYuv420Rows(const SNvImagePlanes& planes, int32_t w, int32_t h, const uint8_t* lumaRows,
                      const SPlaneSpan& luma, const uint8_t* chromaRows, const SPlaneSpan& chroma,
                      int32_t rowBytes, const uint8_t fill[3])
{
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* out = planes.planes[0] + int64_t(y) * planes.pitches[0];
        const bool inside = y >= luma.y0 && y < luma.y1;
        // Outside the span both ends are set to the width, so the first memset fills the whole row
        // and the last one has length zero. Inside, the fills cover the samples to the left of
        // from and from to onwards.
        const int32_t from = inside ? luma.x0 : w, to = inside ? luma.x1 : w;
        std::memset(out, fill[0], size_t(from));
        if (inside)
            std::memcpy(out + from, lumaRows + int64_t(y - luma.y0) * rowBytes, size_t(to - from));
        std::memset(out + to, fill[0], size_t(w - to));
    }
    const int32_t cw = int32_t(NvcHalfSize(uint32_t(w))), ch = int32_t(NvcHalfSize(uint32_t(h)));
    for (int32_t y = 0; y < ch; ++y) {
        uint8_t* u = planes.planes[1] + int64_t(y) * planes.pitches[1];
        uint8_t* v = planes.planes[2] + int64_t(y) * planes.pitches[2];
        const bool inside = y >= chroma.y0 && y < chroma.y1;
        const int32_t from = inside ? chroma.x0 : cw, to = inside ? chroma.x1 : cw;
        std::memset(u, fill[1], size_t(from));
        std::memset(v, fill[2], size_t(from));
        // The source pairs count from the span's first column, not the plane's: with x0 = 6,
        // sample 6 comes from bytes 0 and 1 of its row.
        if (inside) {
            const uint8_t* in = chromaRows + int64_t(y - chroma.y0) * rowBytes;
            for (int32_t x = from; x < to; ++x) {
                u[x] = in[2 * (x - from)];
                v[x] = in[2 * (x - from) + 1];
            }
        }
        std::memset(u + to, fill[1], size_t(cw - to));
        std::memset(v + to, fill[2], size_t(cw - to));
    }
}

// std140 block of the upload programs.
struct SUploadBlock
{
    float data[19] = {};
    // Prepares RGB = M * (YUV - offsets). Red gets gains[0] of Y' and gains[1] of V, green loses
    // gains[2] of U and gains[3] of V, and blue adds gains[4] of U. Because the gains for green
    // arrive as positive numbers, the signs are applied here and nowhere else on the upload path.
    void Set(const double offsets[3], const double gains[5], bool swapChroma)
    {
        for (int i = 0; i < 3; ++i)
            data[i] = float(offsets[i]);
        // Column-major: column 0 multiplies Y', column 1 U', column 2 V'.
        const float colY[3] = {float(gains[0]), float(gains[0]), float(gains[0])};
        const float colU[3] = {0.0f, float(-gains[2]), float(gains[4])};
        const float colV[3] = {float(gains[1]), float(-gains[3]), 0.0f};
        // NV21 stores V before U, so the first chroma channel of its texture holds V. Exchanging
        // the two columns lets it run through the NV12 programs unchanged.
        const float* cols[3] = {colY, swapChroma ? colV : colU, swapChroma ? colU : colV};
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                data[4 + c * 4 + r] = cols[c][r];
    }
};

bool ReadHdrInfo(INvVideoFrame* frame, float values[2])
{
    const CNvByteArray bytes = frame->GetProperty(NV_FRAME_PROPERTY_HDR_INFO).ToByteArray();
    if (bytes.size() < int(2 * sizeof(float)))
        return false; // shorter than two floats counts as absent
    // The property's bytes have no promised alignment for floats, hence a copy instead of a cast.
    std::memcpy(values, bytes.constData(), 2 * sizeof(float));
    return true;
}

int32_t MatrixIndexOf(INvVideoFrame* frame)
{
    int32_t matrix = 0, full = 0;
    NvGetYuvColorSpace(frame, &matrix, &full);
    return NvHostGpuCopierMatrixIndex(matrix, full);
}

// These are the 4:2:0 formats. Upload gives the chroma textures of NV_PIXFMT_YUV422P10, which
// isn't listed, one row per image row.
bool HalfHeightChroma(int32_t format)
{
    return format == NV_PIXFMT_YUV420P || format == NV_PIXFMT_NV12 || format == NV_PIXFMT_NV21 ||
           format == NV_PIXFMT_YUV420P10 || format == NV_PIXFMT_P010;
}

// The order is relied on by Upload: 0, 2 and 4 are the channel orders, one more selects the
// variant that multiplies by alpha, and 6 is the single-channel program.
const char* kShuffleNames[7] = {
    "ShuffleFromRGBA", "ShuffleFromRGBAPremultiply", "ShuffleFromBGRA", "ShuffleFromBGRAPremultiply",
    "ShuffleFromARGB", "ShuffleFromARGBPremultiply", "ShuffleFromR"};

} // namespace

int32_t NvHostGpuCopierMatrixIndex(int32_t matrix, int32_t fullRange)
{
    // Matrix 1 maps to 1, matrix 2 to 3 and any other value to 2, with 3 added for full range.
    // Matrix 2 in full range is therefore 3 + 3 = 6.
    const int32_t base = matrix == 1 ? 1 : matrix == 2 ? 3 : 2;
    return fullRange == 1 ? base + 3 : base;
}

void NvHostGpuCopierYuvToRgb(int32_t index, double gains[5])
{
    // The host converter's numbers in floating point, full range included.
    const SLuma w = LumaOfIndex(index);
    const bool full = IsFullRangeIndex(index);
    const double kg = 1.0 - w.kr - w.kb;
    // Limited-range luma spans 219 codes and chroma 224, so both are stretched to 255. For index 1
    // that makes gains[0] = 255 / 219 = 1.164 and gains[1] = 1.402 * 255 / 224 = 1.596. The
    // factors are the reciprocals of those in NvHostGpuCopierRgbToYuv, and the two must change
    // together or a round trip drifts.
    const double luma = full ? 1.0 : 255.0 / 219.0;
    const double chroma = full ? 255.0 / 254.0 : 255.0 / 224.0;
    const double rFromV = 2.0 * (1.0 - w.kr), bFromU = 2.0 * (1.0 - w.kb);
    gains[0] = luma;
    gains[1] = rFromV * chroma;
    // Green's two gains are stored without their minus sign; whoever builds a matrix from them has
    // to subtract.
    gains[2] = bFromU * w.kb / kg * chroma;
    gains[3] = rFromV * w.kr / kg * chroma;
    gains[4] = bFromU * chroma;
}

// Fills three rows of magnitudes for Y', U and V. The entries 3, 4, 7 and 8 stand for negative
// weights and get their sign from the caller. With the signs the U and V rows each add up to zero,
// so a grey pixel has no chroma beyond the offset.
void NvHostGpuCopierRgbToYuv(int32_t index, double k[9])
{
    const SLuma w = LumaOfIndex(index);
    const bool full = IsFullRangeIndex(index);
    const double kg = 1.0 - w.kr - w.kb;
    const double luma = full ? 1.0 : 219.0 / 255.0;
    const double chroma = full ? 254.0 / 255.0 : 224.0 / 255.0;
    k[0] = w.kr * luma;
    k[1] = kg * luma;
    k[2] = w.kb * luma;
    k[3] = chroma * w.kr / (2.0 * (1.0 - w.kb));
    k[4] = chroma * kg / (2.0 * (1.0 - w.kb));
    k[5] = chroma * 0.5;
    k[6] = chroma * 0.5;
    k[7] = chroma * kg / (2.0 * (1.0 - w.kr));
    k[8] = chroma * w.kb / (2.0 * (1.0 - w.kr));
}

SNvYuvOffsets NvHostGpuCopierYuvOffsets(int32_t index, bool tenBit)
{
    // Fractions of the largest code, because a normalised texture reads 0 to 1. Eight-bit limited
    // black is 16 / 255 and ten-bit 64 / 1023. Full range moves only the luma offset to 0; the
    // chroma midpoint stays at 128 or 512.
    return {IsFullRangeIndex(index) ? 0.0
            : tenBit                ? 64.0 / 1023.0
                                    : 16.0 / 255.0,
            tenBit ? 512.0 / 1023.0 : 128.0 / 255.0};
}

CNvHostGPUCopier::~CNvHostGPUCopier()
{
    DoCleanupRenderer();
}

// The list is the same for each input index. Upload and Download look at the actual pair of
// formats again and answer NV_E_INVALID_ARGUMENT for one they have no path for.
void CNvHostGPUCopier::GetSupportedPixelFormats(uint32_t /*inputIndex*/, std::vector<int32_t>* formats)
{
    *formats = {6, 0, 1, 4, 5, 7, 8, 10, 11, 9, 14, 15, 16, 12, 13};
}

NvResult CNvHostGPUCopier::InitRenderer()
{
    const NvResult base = CNvBaseGPUVideoEffect::InitRenderer();
    if (NV_FAILED(base))
        return base;
    CZebContext* context = CZebContext::GetCurrent();
    // Flag 0 goes with the textures that are filled from host memory, flag 1 with the targets that
    // are drawn into and read back. Both are asked for once and kept for later Ensure calls.
    m_backendFlags[0] = context->GetBackendFlag(0);
    m_backendFlags[1] = context->GetBackendFlag(1);
    // One buffer serves all the passes, so it has the size of the largest block; WriteUniforms
    // maps just the front part that a pass needs.
    m_uniforms =
        context->CreateBuffer(ZEB_BUFFER_USAGE_UNIFORM, ZEB_BUFFER_UPDATE_DYNAMIC, kLargestUniformBytes);
    m_vertices = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC, kVertexBytes);
    if (!m_uniforms || !m_uniforms->IsValid() || !m_vertices || !m_vertices->IsValid()) {
        DoCleanupRenderer();
        return NV_E_FAIL;
    }
    for (int i = 0; i < 3; ++i)
        m_samplers[i] = context->GetCachedSampler(i, SZebSamplerDesc());

    auto caps = [context](int32_t format) { return context->GetTextureFormatCaps(format); };
    m_rgb.Init(ZEB_FORMAT_RGBA8, false, 128);
    m_pack.Init(ZEB_FORMAT_RGBA8, true, 128);
    m_yuv420Target.Init(ZEB_FORMAT_RGBA8, true, 128);
    // Without single-channel textures the old luminance formats stand in. A luminance-alpha
    // texture returns its second channel as alpha instead of green, so UploadPipeline looks at
    // m_uv.format to pick the matching fragment program.
    const int32_t one = caps(ZEB_FORMAT_R8) ? ZEB_FORMAT_R8 : ZEB_FORMAT_L8;
    m_y.Init(one, false, 128);
    m_u.Init(one, false, 128);
    m_v.Init(one, false, 128);
    m_uv.Init(caps(ZEB_FORMAT_RG8) ? ZEB_FORMAT_RG8 : ZEB_FORMAT_LA8, false, 128);
    // The plane conversion's packed planes (see ConvertYuv420Picture).
    m_yPacked.Init(ZEB_FORMAT_RGBA8, false, 128);
    m_uvPacked.Init(ZEB_FORMAT_RGBA8, false, 128);
    const bool es = context->GetBackendType() == ZEB_BACKEND_OPENGL && !context->IsFeatureSupported(8);
    // The ten-bit packing target is unsigned where the format exists and half-float otherwise, or
    // whenever es is set. Download reads the outcome back from m_pack16.format to choose its
    // program, the scale in its uniforms and the way the rows are split.
    int32_t pack16 = caps(ZEB_FORMAT_RGBA16) ? ZEB_FORMAT_RGBA16 : ZEB_FORMAT_RGBA16F;
    if (es)
        pack16 = ZEB_FORMAT_RGBA16F;
    m_pack16.Init(pack16, true, 128);
    // One rule for both 16-bit plane kinds: unsigned 16-bit textures only when both exist, so the
    // host-side rewrite of P010 rows and the sample scale in the shaders always agree.
    m_both16 = caps(ZEB_FORMAT_R16) && caps(ZEB_FORMAT_RG16);
    // The format -1 records that no such texture exists. Upload tests it before anything else and
    // reduces ten-bit pictures to eight bits in host memory, so these holders aren't asked for a
    // texture then.
    const int32_t single16 = m_both16 ? ZEB_FORMAT_R16 : caps(ZEB_FORMAT_R16F) ? ZEB_FORMAT_R16F : -1;
    const int32_t double16 = m_both16 ? ZEB_FORMAT_RG16 : caps(ZEB_FORMAT_RG16F) ? ZEB_FORMAT_RG16F : -1;
    m_y16.Init(single16, false, 128);
    m_u16.Init(single16, false, 128);
    m_v16.Init(single16, false, 128);
    m_uv16.Init(double16, false, 128);
    return NV_NOERROR;
}

void CNvHostGPUCopier::PreparePrograms()
{
    // Builds programs ahead of the first frame, for RGBA8 output in the case of the uploads. The
    // others, such as the YUYV and transformed uploads and the RGBA16F outputs, are built when
    // first asked for. Results are ignored because the same getters run again at draw time, and a
    // null there makes the draw fail.
    for (int i = 0; i < 7; ++i)
        Shuffle(i, 0);
    for (int kind : {UPLOAD_YUV420P, UPLOAD_NV12})
        UploadPipeline(kind, 0);
    DownloadPipeline(0);
    for (int kind :
         {UPLOAD_P10, UPLOAD_P010, UPLOAD_YUV420P_HDR, UPLOAD_NV12_HDR, UPLOAD_P10_HDR, UPLOAD_P010_HDR})
        UploadPipeline(kind, 0);
    DownloadPipeline(6);
}

void CNvHostGPUCopier::OnTrimCachedResources()
{
    // Gives up memory that depends on picture size. Programs, samplers and the two small buffers
    // stay, so the next render only has to make textures and scratch memory again through Ensure
    // and EnsureCapacity.
    m_scratch.Free();
    ReleaseSpareUploadPlanes();
    for (SNvZebTextureHolder* h : {&m_rgb, &m_pack, &m_y, &m_u, &m_v, &m_uv, &m_pack16, &m_y16, &m_u16,
                                   &m_v16, &m_uv16, &m_yPacked, &m_uvPacked})
        h->Release();
    m_yuv420Target.Release();
}

void CNvHostGPUCopier::DoCleanupRenderer()
{
    OnTrimCachedResources();
    for (auto& pair : m_shuffle)
        for (auto& p : pair)
            NvReleaseRef(p);
    for (auto& pair : m_upload)
        for (auto& p : pair)
            NvReleaseRef(p);
    for (auto& p : m_download)
        NvReleaseRef(p);
    for (auto& p : m_yuv420)
        NvReleaseRef(p);
    // A later InitRenderer may run in another context, where the 4:2:0 programs could exist, so
    // the record of failed builds is cleared with the programs themselves.
    m_yuv420Missing[0] = m_yuv420Missing[1] = m_yuv420Missing[2] = false;
    NvReleaseRef(m_uniforms);
    NvReleaseRef(m_vertices);
    for (auto& s : m_samplers)
        NvReleaseRef(s);
}

namespace {

// Returns a pipeline the caller owns, or null when there is no context, a shader doesn't load or
// the pipeline turns out invalid. The coordinates argument is the number of texture coordinate
// pairs and must equal the extent count later given to BuildQuad for this program.
CZebGraphicsPipelineState* BuildCopierPipeline(const char* vertexName, const char* fragmentName,
                                               int32_t coordinates, int32_t colorFormat)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return nullptr;
    SZebRenderTargetFormat format;
    format.InitSingle(colorFormat, -1, -1, 0);
    SZebGraphicsPipelineDesc desc;
    desc.Init(format);
    const bool loaded = desc.LoadVertexAndFragment(
        QStringLiteral(":/shaders/") + QString::fromLatin1(vertexName) + ".vert.kvc",
        QStringLiteral(":/shaders/") + QString::fromLatin1(fragmentName) + ".frag.kvc");
    if (!loaded)
        return nullptr;
    SZebVertexLayout layout;
    // Each attribute is a pair of floats, 8 bytes: position first, then the coordinates. Three
    // coordinates make a stride of 32 bytes, the eight floats BuildQuad writes per corner.
    const SZebVertexBufferLayout buffer{(coordinates + 1) * 8, 0, 1};
    // Four slots are the position and at most three coordinate pairs, so a program with a fourth
    // pair would need a larger array.
    SZebVertexAttribute attributes[4];
    for (int32_t i = 0; i <= coordinates; ++i)
        attributes[i] = SZebVertexAttribute{1, i * 8, 0, i, -1};
    layout.SetBuffers(&buffer, &buffer + 1);
    layout.SetAttributes(attributes, attributes + coordinates + 1);
    desc.SetVertexLayout(layout);
    CZebGraphicsPipelineState* pipeline = context->CreateGraphicsPipelineState(desc);
    // An invalid object is turned into null here, so the getters and the draws have a single
    // failure value to test.
    if (pipeline && !pipeline->IsValid()) {
        pipeline->Release();
        pipeline = nullptr;
    }
    return pipeline;
}

// The first twelve floats of the pack programs' block: the Y', U and V rows of an index's RGB to
// YUV matrix, each followed by its offset (U's and V's G and B weights, and V's R, negated).
void RgbToYuvRows(int32_t index, bool tenBit, float rows[12])
{
    double k[9];
    NvHostGpuCopierRgbToYuv(index, k);
    const SNvYuvOffsets zero = NvHostGpuCopierYuvOffsets(index, tenBit);
    // The minus signs fall on U's red and green and on V's green and blue. For index 1 with eight
    // bits the first row becomes 0.257, 0.504, 0.098 and the offset 0.063, so black gives code 16
    // and white 235.
    const double values[12] = {k[0], k[1],        k[2], zero.luma, -k[3], -k[4],
                               k[5], zero.chroma, k[6], -k[7],     -k[8], zero.chroma};
    for (int i = 0; i < 12; ++i)
        rows[i] = float(values[i]);
}

} // namespace

// outputIndex is 0 for an RGBA8 target and 1 for RGBA16F; each needs its own pipeline as the
// target format is part of the description. A failed build leaves the slot null and is tried again
// on the next call.
CZebGraphicsPipelineState* CNvHostGPUCopier::Shuffle(int32_t index, int32_t outputIndex)
{
    CZebGraphicsPipelineState*& p = m_shuffle[index][outputIndex];
    if (!p)
        p = BuildCopierPipeline("HostGpuCopierCommon", kShuffleNames[index], 1,
                                outputIndex ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8);
    return p;
}

int32_t CNvHostGPUCopier::UploadKindOf(int32_t format, bool hdr)
{
    struct SRow
    {
        int32_t format;
        int32_t sdr;
        int32_t hdr;
    };
    // NV21 shares NV12's kinds because the swap of U and V is done in the uniform matrix, and
    // 4:2:2 shares the ten-bit planar kinds because only the height of its chroma textures
    // differs. YUYV has one kind for both columns. A format without a row yields -1, which
    // UploadPipeline answers with null.
    static const SRow kRows[] = {
        {NV_PIXFMT_YUV420P, UPLOAD_YUV420P, UPLOAD_YUV420P_HDR},
        {NV_PIXFMT_YUYV422, UPLOAD_YUY2, UPLOAD_YUY2},
        {NV_PIXFMT_NV12, UPLOAD_NV12, UPLOAD_NV12_HDR},
        {NV_PIXFMT_NV21, UPLOAD_NV12, UPLOAD_NV12_HDR},
        {NV_PIXFMT_YUV420P10, UPLOAD_P10, UPLOAD_P10_HDR},
        {NV_PIXFMT_YUV422P10, UPLOAD_P10, UPLOAD_P10_HDR},
        {NV_PIXFMT_P010, UPLOAD_P010, UPLOAD_P010_HDR},
    };
    for (const SRow& row : kRows)
        if (row.format == format)
            return hdr ? row.hdr : row.sdr;
    return -1;
}

CZebGraphicsPipelineState* CNvHostGPUCopier::UploadPipeline(int32_t kind, int32_t outputIndex)
{
    if (kind < 0 || kind >= UPLOAD_KIND_COUNT || outputIndex < 0 || outputIndex > 1)
        return nullptr;
    CZebGraphicsPipelineState*& p = m_upload[kind][outputIndex];
    if (p)
        return p;
    const bool la = m_uv.format == ZEB_FORMAT_LA8;
    struct SSpec
    {
        const char* vertex;
        const char* fragment;
        int32_t coordinates;
    };
    // Indexed by kind, so the rows must keep the order of the UPLOAD_ constants. The last number
    // is the count of coordinate pairs: one for packed YUYV, two for luma with interleaved chroma,
    // three for separate planes.
    const SSpec specs[UPLOAD_KIND_COUNT] = {
        {"UploadYuv420P", "UploadYuv420P", 3},
        {"HostGpuCopierCommon", "UploadYuy2", 1},
        {"UploadNV12", la ? "UploadNV12_ra" : "UploadNV12_rg", 2},
        {"UploadYuv420P", "UploadYuv420P10", 3},
        {"UploadNV12", "UploadYuvP010_rg", 2},
        {"UploadYuv420P", "UploadYuv420PWithHDR", 3},
        {"UploadNV12", la ? "UploadNV12WithHDR_ra" : "UploadNV12WithHDR_rg", 2},
        {"UploadYuv420P", "UploadYuv420P10WithHDR", 3},
        {"UploadNV12", "UploadYuvP010WithHDR", 2},
        {"UploadYuv420PTransformed", "UploadYuv420PTransformed", 3},
    };
    p = BuildCopierPipeline(specs[kind].vertex, specs[kind].fragment, specs[kind].coordinates,
                            outputIndex ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8);
    return p;
}

CZebGraphicsPipelineState* CNvHostGPUCopier::DownloadPipeline(int32_t index)
{
    CZebGraphicsPipelineState*& p = m_download[index];
    if (p)
        return p;
    const char* names[7] = {"CopyToYuy2",        "CopyToYuy2P10",        "CopyToYuy2P10",
                            "CopyToYuy2WithHDR", "CopyToYuy2P10WithHDR", "CopyToYuy2P10WithHDR",
                            "CopyHDRToSDR"};
    // These must match the targets Download draws into. Programs 0 and 3 write eight-bit packed
    // YUV, 1 and 4 ten-bit into RGBA16, 2 and 5 ten-bit into RGBA16F, and 6 turns a half-float
    // picture into RGBA8.
    const int32_t formats[7] = {ZEB_FORMAT_RGBA8,  ZEB_FORMAT_RGBA16,  ZEB_FORMAT_RGBA16F, ZEB_FORMAT_RGBA8,
                                ZEB_FORMAT_RGBA16, ZEB_FORMAT_RGBA16F, ZEB_FORMAT_RGBA8};
    p = BuildCopierPipeline("HostGpuCopierCommon", names[index], 1, formats[index]);
    return p;
}

// The passes come in pairs of luma and chroma: 0 and 1 for downloads, 2 and 3 for plane
// conversions, 4 and 5 for conversions with a colour transform. Each pair shares one flag, so a
// failed build isn't repeated on each frame; callers ask for luma first and for chroma only if
// luma exists.
CZebGraphicsPipelineState* CNvHostGPUCopier::Yuv420Pipeline(int32_t pass)
{
    CZebGraphicsPipelineState*& p = m_yuv420[pass];
    bool& missing = m_yuv420Missing[pass / 2];
    if (p || missing)
        return p;
    const char* names[6] = {"CopyToYuv420Luma",       "CopyToYuv420Chroma",
                            "CopyYuv420PlanesLuma",   "CopyYuv420PlanesChroma",
                            "CopyYuv420PlanesLumaTransformed", "CopyYuv420PlanesChromaTransformed"};
    p = BuildCopierPipeline(pass >= 4 ? "CopyYuv420PlanesTransformed" : "HostGpuCopierCommon", names[pass], 1,
                            ZEB_FORMAT_RGBA8);
    // Contexts without integer texel reads (GLSL 120, ES 100) have no variant of these programs.
    missing = !p;
    return p;
}

// Replaces the first size bytes of the shared uniform buffer. Any earlier pass's values there are
// overwritten, so this belongs directly before the draw that reads them.
bool CNvHostGPUCopier::WriteUniforms(const void* data, int32_t size)
{
    CZebContext* context = CZebContext::GetCurrent();
    void* mapped = context ? context->MapBufferRange(m_uniforms, 0, size) : nullptr;
    if (!mapped)
        return false;
    std::memcpy(mapped, data, size_t(size));
    context->UnmapBufferRange(mapped);
    return true;
}

// The parameters come from a buffer managed by the common pipelines, which is why callers bind it
// without releasing it. A frame that carries no usable HDR info passes null. Without a resource
// manager the result is null, and both callers then fail the copy.
CZebBuffer* CNvHostGPUCopier::HdrParams(int32_t transfer, INvVideoFrame* frame, bool toneMap)
{
    INvVideoEffectResourceManager* manager = ResourceManager();
    CNvCommonPipelines* pipelines = manager ? manager->GetCommonPipelines() : nullptr;
    if (!pipelines)
        return nullptr;
    float info[2];
    const bool hasInfo = ReadHdrInfo(frame, info);
    return pipelines->UpdateDrawParamsBuffer(transfer, hasInfo ? info : nullptr, toneMap);
}

NvResult CNvHostGPUCopier::Draw(CZebTexture* target, int32_t width, int32_t height,
                                CZebGraphicsPipelineState* pipeline, const SZebResourceBinding* entries,
                                int32_t entryCount, const float* vertices, int32_t floatsPerVertex)
{
    CZebContext* context = CZebContext::GetCurrent();
    if (!context || !pipeline || !target)
        return NV_E_FAIL;
    // Four corners times the floats per corner times 4 bytes: 64 bytes for one coordinate pair,
    // 128 for three, which is all the vertex buffer holds.
    void* mapped = context->MapBufferRange(m_vertices, 0, 4 * floatsPerVertex * 4);
    if (!mapped)
        return NV_E_FAIL;
    std::memcpy(mapped, vertices, size_t(4 * floatsPerVertex * 4));
    context->UnmapBufferRange(mapped);
    CZebShaderResourceBindings* bindings = context->CreateShaderResourceBindings(entries, size_t(entryCount));
    if (!bindings)
        return NV_E_FAIL;
    const bool drawn = NvEncodeGraphicsPass(context, target, [&](CZebCommandBuffer* cb) {
        cb->SetGraphicsPipelineState(pipeline);
        // The viewport takes the picture's size instead of the target's, since a target kept in a
        // holder may be larger than the picture.
        cb->SetViewport({0, 0, float(width), float(height), 0, 1});
        const SZebVertexBufferBinding vb{m_vertices, 0};
        cb->SetVertexBuffers(&vb, 1, nullptr, 0, false);
        cb->SetShaderResourceBindings(bindings);
        cb->Draw(4, 0, 1, 0);
    });
    // The bindings are made for this one pass, so they are released whether or not it could be
    // encoded.
    bindings->Release();
    if (!drawn)
        return NV_E_FAIL;
    ++m_drawCount;
    return NV_NOERROR;
}

NvResult CNvHostGPUCopier::RenderEffect(INvVideoFrame** inputs, uint32_t /*count*/, INvVideoFrame* output,
                                        INvEffectSettings* settings, INvEffectContext*, int32_t)
{
    INvVideoFrame* input = inputs[0];
    const bool inputOnGpu = input->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU;
    const bool outputOnGpu = output->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU;
    // Exactly one of the frames has to be on the GPU; the other two combinations belong to other
    // effects and are refused.
    if (inputOnGpu == outputOnGpu) {
        NvErrorF("Both input and output frames are %s!", inputOnGpu ? "GPU frame" : "host frame");
        return NV_E_INVALID_ARGUMENT;
    }
    // Only uploads use the gain. Without settings it is 1, which also keeps the direct RGBA upload
    // possible.
    const float gain = settings ? settings->GetHdrGain() : 1.0f;
    const NvResult r = outputOnGpu ? Upload(input, output, gain) : Download(input, output);
    return NV_FAILED(r) ? r : NV_NOERROR;
}

// Cycles three sets of plane textures, the current one and two spares, so that new pixels don't go
// into textures a queued draw may still read. With A current and B and C spare, successive calls
// make B, C, A and then B current, so a set is refilled three uploads after its last use.
void CNvHostGPUCopier::RotateUploadPlanes()
{
    // The list must name as many holders as kUploadHolderCount, in a fixed order: spare i is
    // exchanged with holder i and inherits its format.
    SNvZebTextureHolder* current[kUploadHolderCount] = {
        &m_rgb, &m_y, &m_u, &m_v, &m_uv, &m_y16, &m_u16, &m_v16, &m_uv16, &m_yPacked, &m_uvPacked};
    SNvZebTextureHolder* spare = m_spareUploadPlanes[m_nextSpareUploadPlanes];
    for (int32_t i = 0; i < kUploadHolderCount; ++i) {
        // A spare with a texture already has its settings from an earlier exchange. They must be
        // in place before the swap, as the caller's next Ensure uses the holder's format to make
        // the texture.
        if (!spare[i].texture) {
            // A spare never used takes the holder's own settings.
            spare[i].format = current[i]->format;
            spare[i].renderTarget = current[i]->renderTarget;
            spare[i].alignment = current[i]->alignment;
        }
        std::swap(*current[i], spare[i]);
    }
    m_nextSpareUploadPlanes = 1 - m_nextSpareUploadPlanes;
}

void CNvHostGPUCopier::ReleaseSpareUploadPlanes()
{
    for (auto& set : m_spareUploadPlanes)
        for (SNvZebTextureHolder& h : set)
            h.Release();
}

NvResult CNvHostGPUCopier::UploadTransformed(INvVideoFrame* host, INvVideoFrame* output, const float transform[12])
{
    // Restricted to eight-bit planar input with transfer 0 and an RGBA8 output, because there is
    // one transformed program and its block has a place for the gain but none for ten-bit scales
    // or HDR parameters.
    if (!host || !output || !transform || host->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU ||
        output->GetMemoryLocation() != NV_MEMORY_LOCATION_GPU || host->GetPixelFormat() != NV_PIXFMT_YUV420P ||
        output->GetPixelFormat() != NV_PIXFMT_GPU_RGBA8 ||
        host->GetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER).ToInt() != 0)
        return NV_E_INVALID_ARGUMENT;
    // Called outside Render: the renderer is made here on first use, as a render makes it.
    NvResult ready = NV_NOERROR;
    // A refusal without an error code is still a failure, so success is replaced by NV_E_FAIL.
    if (!EnsureRendererReady(&ready))
        return NV_FAILED(ready) ? ready : NV_E_FAIL;
    return Upload(host, output, 1.0f, transform);
}

// Works in three stages. Formats the shaders can't read are first rewritten into the scratch
// buffer, with planes and format changed to describe the result. The switch then fills the
// textures, the uniforms, the vertices and the bindings for that format, and one common draw
// finishes the job. A plain premultiplied RGBA picture leaves early, without a draw.
NvResult CNvHostGPUCopier::Upload(INvVideoFrame* input, INvVideoFrame* output, float gain, const float* transform)
{
    CZebContext* context = CZebContext::GetCurrent();
    const int32_t outFormat = output->GetPixelFormat();
    int32_t format = input->GetPixelFormat();
    auto refuse = [&]() {
        NvError() << "Can't upload host frame(pixfmt=" << format << ") to gpu frame(pixfmt=" << outFormat
                  << ")!";
        return NV_E_INVALID_ARGUMENT;
    };
    if (outFormat != NV_PIXFMT_GPU_RGBA8 && outFormat != NV_PIXFMT_GPU_RGBA16F)
        return refuse();
    const int32_t oi = outFormat == NV_PIXFMT_GPU_RGBA16F ? 1 : 0;
    SNvImagePosition pos = {0, 0, 0, 0};
    output->GetImagePosition(&pos);
    // The size comes from the output frame, so the input's planes must hold at least that many
    // pixels.
    const int32_t w = pos.width, h = pos.height;
    CZebTexture* target = output->GetTexture();
    if (!target || w <= 0 || h <= 0)
        return NV_E_INVALID_ARGUMENT;
    SNvImagePlanes planes{};
    input->GetPlanes(&planes);

    // Host-side preparation into the scratch buffer.
    bool premultiplied = !input->GetProperty(NV_FRAME_PROPERTY_NON_PREMUL).ToBool();
    // A one-channel (luma and planar chroma) and a two-channel (P010 chroma) 16-bit plane texture
    // the driver takes, unsigned or half-float (-1 when none): without them 10-bit planar pictures
    // go up as 8-bit YUV420P ones and P010 pictures as 8-bit NV12 ones.
    const bool single16 = m_y16.format >= 0, double16 = m_uv16.format >= 0;
    if (format == NV_PIXFMT_RGB24 || format == NV_PIXFMT_BGR24) {
        // The rows are expanded to four bytes a pixel, with 64-bit sizes so that pitch times
        // height can't wrap. A BGR pixel 10, 20, 30 becomes 30, 20, 10, 255, and the rest of the
        // function treats the picture as RGBA.
        const uint64_t pitch = uint64_t(w) * 4;
        if (!m_scratch.EnsureCapacity(pitch * uint64_t(h)))
            return NV_E_OUT_OF_MEMORY;
        const bool bgr = format == NV_PIXFMT_BGR24;
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* s = planes.planes[0] + int64_t(y) * planes.pitches[0];
            uint8_t* d = m_scratch.memory + uint64_t(y) * pitch;
            for (int32_t x = 0; x < w; ++x, s += 3, d += 4) {
                d[0] = bgr ? s[2] : s[0];
                d[1] = s[1];
                d[2] = bgr ? s[0] : s[2];
                d[3] = 255;
            }
        }
        planes = SNvImagePlanes{{m_scratch.memory, nullptr, nullptr, nullptr}, {int32_t(pitch), 0, 0, 0}};
        format = NV_PIXFMT_RGBA;
        premultiplied = true; // opaque
    } else if ((format == NV_PIXFMT_YUV420P10 || format == NV_PIXFMT_YUV422P10) && !single16) {
        // No one-channel 16-bit texture the driver takes: the planes go up as 8-bit ones.
        const uint32_t size = NvcGetImageBufferSize(NV_PIXFMT_YUV420P, uint32_t(w), uint32_t(h), 64);
        if (!size || !m_scratch.EnsureCapacity(size))
            return NV_E_OUT_OF_MEMORY;
        SNvImagePlanes eight{};
        NvcLayoutImageBuffer(&eight, m_scratch.memory, NV_PIXFMT_YUV420P, uint32_t(w), uint32_t(h), 64);
        if (format == NV_PIXFMT_YUV420P10)
            NvcConvertYuv420P10ToYuv420P(&planes, &eight, uint32_t(w), uint32_t(h));
        else
            NvcConvert10BitPlanarTo8Bit(&planes, &eight, uint32_t(w), uint32_t(h));
        planes = eight;
        // From here on the picture is an eight-bit one. The offsets, the textures and the program
        // below are chosen from this variable, so it must change together with planes.
        format = NV_PIXFMT_YUV420P;
    } else if (format == NV_PIXFMT_P010 && (!single16 || !double16)) {
        // No texture for one of its 16-bit planes: the planes go up as 8-bit ones, reduced by the
        // rule of the 10-bit planar pictures above.
        const uint32_t size = NvcGetImageBufferSize(NV_PIXFMT_NV12, uint32_t(w), uint32_t(h), 64);
        if (!size || !m_scratch.EnsureCapacity(size))
            return NV_E_OUT_OF_MEMORY;
        SNvImagePlanes eight{};
        NvcLayoutImageBuffer(&eight, m_scratch.memory, NV_PIXFMT_NV12, uint32_t(w), uint32_t(h), 64);
        // The output is laid out in the scratch buffer as NV12, luma first and then interleaved
        // chroma, so the common NV12 case below can take it.
        NvcConvertP010ToNV12(&planes, &eight, uint32_t(w), uint32_t(h));
        planes = eight;
        format = NV_PIXFMT_NV12;
    } else if (format == NV_PIXFMT_P010) {
        const bool lowBitValid = input->GetProperty(NV_FRAME_PROPERTY_LOW_BIT_VALID).ToBool();
        if (!m_both16 && !lowBitValid) {
            // Half-float planes read the 16 bits as a half: (sample >> 6) + 1024 is 2^-14 (1 + v/1024).
            const uint32_t size = NvcGetImageBufferSize(NV_PIXFMT_P010, uint32_t(w), uint32_t(h), 64);
            if (!size || !m_scratch.EnsureCapacity(size))
                return NV_E_OUT_OF_MEMORY;
            SNvImagePlanes rewritten{};
            NvcLayoutImageBuffer(&rewritten, m_scratch.memory, NV_PIXFMT_P010, uint32_t(w), uint32_t(h), 64);
            NvcConvertP010Rows(&planes, &rewritten, uint32_t(w), uint32_t(h), 1024);
            planes = rewritten;
        }
    }

    // Has to come before the first Ensure or upload below; swapped later, the draw would bind the
    // textures of another frame.
    RotateUploadPlanes();
    const int32_t transfer = input->GetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER).ToInt();
    const bool hdr = transfer == 1 || transfer == 2;
    // An eight-bit target can't hold values above 1, so HDR input is tone mapped for it, while a
    // half-float target is filled without tone mapping.
    const bool toneMap = outFormat == NV_PIXFMT_GPU_RGBA8;
    const int32_t index = MatrixIndexOf(input);
    const int32_t cw = NvcHalfSize(uint32_t(w)), chFull = h, chHalf = NvcHalfSize(uint32_t(h));

    auto ensure = [&](SNvZebTextureHolder& holder, int32_t width, int32_t height) {
        // A holder whose format is -1 has no texture the driver takes, and asking it for one must
        // fail instead of reaching the driver.
        return holder.format >= 0 && holder.Ensure(width, height, m_backendFlags[0]);
    };
    auto put = [&](SNvZebTextureHolder& holder, int plane, int32_t width, int32_t height) {
        return context->UploadTextureImage(holder.texture, planes.planes[plane], planes.pitches[plane], 0, 0,
                                           width, height, 0, 0);
    };
    auto texture = [&](int32_t binding, CZebTexture* t, int sampler) {
        return SZebResourceBinding::InitTexture(binding, 3, t, m_samplers[sampler]);
    };

    float vertices[32];
    // At most five bindings: the uniforms, the HDR parameters and three planes. The vertices
    // likewise have room for three coordinate pairs at each of four corners.
    SZebResourceBinding entries[5];
    int32_t entryCount = 0, floatsPerVertex = 0;
    CZebGraphicsPipelineState* pipeline = nullptr;

    switch (format) {
    case NV_PIXFMT_RGBA:
    case NV_PIXFMT_BGRA:
    case NV_PIXFMT_ARGB:
    case NV_PIXFMT_GRAY8: {
        if (format == NV_PIXFMT_RGBA && premultiplied && outFormat == NV_PIXFMT_GPU_RGBA8 && gain == 1.0f) {
            // Already what the texture holds: no draw.
            if (!context->UploadTextureImage(target, planes.planes[0], planes.pitches[0], 0, 0, w, h, 0, 0))
                return NV_E_FAIL;
            ++m_directUploadCount;
            return NV_NOERROR;
        }
        int32_t shuffle = 6;
        SNvZebTextureHolder& holder = format == NV_PIXFMT_GRAY8 ? m_y : m_rgb;
        // Picks a row of kShuffleNames. BGRA with straight alpha is 2 + 1 = 3,
        // ShuffleFromBGRAPremultiply, while premultiplied BGRA is 2. Grey stays at 6 and uses the
        // one-channel luma holder.
        if (format != NV_PIXFMT_GRAY8)
            shuffle = (format == NV_PIXFMT_RGBA   ? 0
                       : format == NV_PIXFMT_BGRA ? 2
                                                  : 4) +
                      (premultiplied ? 0 : 1);
        if (!ensure(holder, w, h))
            return NV_E_GPU_RESOURCES_UNAVAILABLE;
        if (!put(holder, 0, w, h))
            return NV_E_FAIL;
        pipeline = Shuffle(shuffle, oi);
        if (!WriteUniforms(&gain, 4))
            return NV_E_FAIL;
        const SExtent e = {FullExtent(w, holder.texture->Size().width),
                           FullExtent(h, holder.texture->Size().height)};
        floatsPerVertex = BuildQuad(context, &e, 1, nullptr, vertices);
        entries[entryCount++] = SZebResourceBinding::InitBuffer(0, 3, m_uniforms);
        entries[entryCount++] = texture(1, holder.texture, 0);
        break;
    }
    case NV_PIXFMT_YUYV422: {
        // YUYV stores two pixels in four bytes, which is one RGBA texel, so the texture is half as
        // wide as the picture and is filled with the rows as they lie. HalfExtent below makes
        // pixels 2i and 2i + 1 read texel i.
        if (!ensure(m_rgb, cw, h))
            return NV_E_GPU_RESOURCES_UNAVAILABLE;
        if (!put(m_rgb, 0, cw, h))
            return NV_E_FAIL;
        pipeline = UploadPipeline(UploadKindOf(format, hdr), oi);
        SUploadBlock block;
        const SNvYuvOffsets zero = NvHostGpuCopierYuvOffsets(index, false);
        double gains[5], offsets[3] = {zero.luma, zero.chroma, zero.chroma};
        NvHostGpuCopierYuvToRgb(index, gains);
        block.Set(offsets, gains, false);
        block.data[16] = gain;
        if (!WriteUniforms(block.data, kUniformBytes))
            return NV_E_FAIL;
        const SExtent e = {HalfExtent(w, m_rgb.texture->Size().width),
                           FullExtent(h, m_rgb.texture->Size().height)};
        floatsPerVertex = BuildQuad(context, &e, 1, nullptr, vertices);
        entries[entryCount++] = SZebResourceBinding::InitBuffer(0, 3, m_uniforms);
        entries[entryCount++] = texture(1, m_rgb.texture, 0);
        break;
    }
    case NV_PIXFMT_YUV420P:
    case NV_PIXFMT_NV12:
    case NV_PIXFMT_NV21:
    case NV_PIXFMT_YUV420P10:
    case NV_PIXFMT_YUV422P10:
    case NV_PIXFMT_P010: {
        const bool tenBit =
            format == NV_PIXFMT_YUV420P10 || format == NV_PIXFMT_YUV422P10 || format == NV_PIXFMT_P010;
        const bool semiPlanar =
            format == NV_PIXFMT_NV12 || format == NV_PIXFMT_NV21 || format == NV_PIXFMT_P010;
        const int32_t ch = HalfHeightChroma(format) ? chHalf : chFull;
        SNvZebTextureHolder& y = tenBit ? m_y16 : m_y;
        SNvZebTextureHolder& u = semiPlanar ? (tenBit ? m_uv16 : m_uv) : (tenBit ? m_u16 : m_u);
        SNvZebTextureHolder& v = tenBit ? m_v16 : m_v;
        // The sizes are settled in the order Y, U, V because V copies the dimensions of the
        // texture that U has just been given.
        if (!ensure(y, w, h) || !ensure(u, cw, ch))
            return NV_E_GPU_RESOURCES_UNAVAILABLE;
        // V's texture takes U's size exactly: the SDR three-plane programs sample V at U's
        // coordinates (one interpolated coordinate less per pixel).
        if (!semiPlanar &&
            !(v.format >= 0 && v.Ensure(u.texture->Size().width, u.texture->Size().height, true)))
            return NV_E_GPU_RESOURCES_UNAVAILABLE;
        if (!put(y, 0, w, h) || !put(u, 1, cw, ch) || (!semiPlanar && !put(v, 2, cw, ch)))
            return NV_E_FAIL;
        pipeline = UploadPipeline(transform ? int32_t(UPLOAD_YUV420P_TRANSFORMED) : UploadKindOf(format, hdr), oi);

        SUploadBlock block;
        double gains[5];
        NvHostGpuCopierYuvToRgb(index, gains);
        const SNvYuvOffsets zero = NvHostGpuCopierYuvOffsets(index, tenBit);
        const double offsets[3] = {zero.luma, zero.chroma, zero.chroma};
        block.Set(offsets, gains, format == NV_PIXFMT_NV21);
        // The scalars follow the matrix without gaps. SDR programs have the gain at float 16 and
        // ten-bit scales from 17; HDR programs have no gain, so their scales start at 16. The
        // order of the writes below is therefore part of the shader interface.
        int32_t next = 16;
        if (!hdr)
            block.data[next++] = gain;
        if (tenBit) {
            const bool p010 = format == NV_PIXFMT_P010;
            // Brings ten-bit samples to 0..1. An unsigned planar code v reads as v / 65535, and
            // 65535 / 1023 makes it v / 1023; P010 keeps its code in the high bits and needs no
            // scale. As half floats, a planar code reads as 2^-14 * v / 1024 and becomes v / 1024,
            // while a rewritten P010 sample becomes 1 + v / 1024, the surplus 1 being passed in
            // the next slot.
            block.data[next++] = m_both16 ? (p010 ? 1.0f : 65535.0f / 1023.0f) : 16384.0f;
            block.data[next++] = (!m_both16 && p010) ? 1.0f : 0.0f;
        }
        if (transform) {
            // Rows 5 to 7: the transform's.
            float rows[kTransformedUniformBytes / 4] = {};
            // The upload block fills 19 of the first 20 floats and leaves the last at zero. The
            // transform's rows must begin at float 20, because a row of the block starts on a
            // multiple of four floats.
            std::memcpy(rows, block.data, sizeof(block.data));
            TransformRows(transform, rows + 20);
            if (!WriteUniforms(rows, kTransformedUniformBytes))
                return NV_E_FAIL;
        } else if (!WriteUniforms(block.data, kUniformBytes)) {
            return NV_E_FAIL;
        }
        entries[entryCount++] = SZebResourceBinding::InitBuffer(0, 3, m_uniforms);
        if (hdr) {
            CZebBuffer* params = HdrParams(transfer, input, toneMap);
            if (!params)
                return NV_E_FAIL;
            entries[entryCount++] = SZebResourceBinding::InitBuffer(1, 3, params);
        }
        // The HDR parameters occupy binding 1 and push the plane textures up by one, so the planes
        // start at 2 for HDR programs and at 1 for the others.
        const int32_t first = hdr ? 2 : 1;
        entries[entryCount++] = texture(first, y.texture, 0);
        entries[entryCount++] = texture(first + 1, u.texture, 1);
        SExtent e[3];
        e[0] = {FullExtent(w, y.texture->Size().width), FullExtent(h, y.texture->Size().height)};
        // Chroma is halved across in these formats but not necessarily down: with 4:2:2 the chroma
        // plane is as high as the picture, and the full extent applies vertically.
        auto chromaExtent = [&](CZebTexture* t) {
            return SExtent{HalfExtent(w, t->Size().width),
                           ch == h ? FullExtent(h, t->Size().height) : HalfExtent(h, t->Size().height)};
        };
        e[1] = chromaExtent(u.texture);
        if (!semiPlanar) {
            entries[entryCount++] = texture(first + 2, v.texture, 2);
            e[2] = chromaExtent(v.texture);
        }
        floatsPerVertex = BuildQuad(context, e, semiPlanar ? 2 : 3, nullptr, vertices);
        break;
    }
    default:
        return refuse();
    }
    // Covers both a format without an upload kind and a program that couldn't be built.
    if (!pipeline)
        return NV_E_FAIL;
    const NvResult r = Draw(target, w, h, pipeline, entries, entryCount, vertices, floatsPerVertex);
    if (NV_FAILED(r))
        return r;
    // The cast is valid only for the OpenGL backend, so the test must come first. The quad put
    // host row 0 into texture row 0, and later readers of the output learn that from this flag.
    if (context->GetBackendType() == ZEB_BACKEND_OPENGL)
        static_cast<CZebOglTexture*>(target)->SetBottomUp(false); // top row first, as uploaded
    return NV_NOERROR;
}

// Has three ways out. RGBA output is read directly or, from a half-float source, through one
// drawing pass. Eight-bit 4:2:0 from an eight-bit source goes to DownloadYuv420. Everything else,
// including 4:2:0 where that path isn't available, is packed two pixels a texel, read back and
// split in host memory.
NvResult CNvHostGPUCopier::Download(INvVideoFrame* input, INvVideoFrame* output)
{
    CZebContext* context = CZebContext::GetCurrent();
    const int32_t outFormat = output->GetPixelFormat();
    CZebTexture* source = input->GetTexture();
    SNvImagePosition pos = {0, 0, 0, 0};
    output->GetImagePosition(&pos);
    const int32_t w = pos.width, h = pos.height;
    const bool eightBit = outFormat == NV_PIXFMT_YUV420P || outFormat == NV_PIXFMT_YUYV422;
    const bool tenBit =
        outFormat == NV_PIXFMT_YUV420P10 || outFormat == NV_PIXFMT_YUV422P10 || outFormat == NV_PIXFMT_P010;
    if (!eightBit && !tenBit && outFormat != NV_PIXFMT_RGBA) {
        NvError() << "Can't upload host frame(pixfmt=" << outFormat << ")!";
        return NV_E_INVALID_ARGUMENT;
    }
    if (!source || w <= 0 || h <= 0)
        return NV_E_INVALID_ARGUMENT;
    SNvImagePlanes planes{};
    output->GetPlanes(&planes);
    const int32_t W = source->Size().width, H = source->Size().height;
    const bool sourceHalf = source->Format() == ZEB_FORMAT_RGBA16F;

    // Host row 0 at the bottom of the viewport; a bottom-up source keeps it at the top of the texture.
    // Packed passes cover two pixels per texel.
    auto quad = [&](bool packed, float* vertices) {
        const int32_t texels = int32_t(NvcHalfSize(uint32_t(w)));
        // A packed texel spans two source pixels, so the extent is twice the texel count over the
        // source's width. For an odd picture width it can reach one pixel past the picture.
        const float u = packed ? float(2.0 * texels / double(W)) : FullExtent(w, W);
        const float extentV = FullExtent(h, H);
        const bool bottomUp = source->IsBottomUp();
        const SExtent e = {u, extentV};
        // For a bottom-up source the coordinates start at 1 and decrease, because BuildQuad reads
        // a non-zero start as the far end of the texture.
        const float start = bottomUp ? 1.0f : 0.0f;
        return BuildQuad(context, &e, 1, &start, vertices);
    };

    if (outFormat == NV_PIXFMT_RGBA) {
        output->SetProperty(NV_FRAME_PROPERTY_NON_PREMUL, CNvVariant(false));
        if (!sourceHalf) {
            if (!context->DownloadTextureImage(source, planes.planes[0], planes.pitches[0], 0, 0, w, h, 0, 0))
                return NV_E_FAIL;
            // The texture's rows arrive in its own order, so a bottom-up one lands upside down in
            // the host frame and is turned over in place.
            if (source->IsBottomUp())
                NvFlipImageVertically(&planes, NV_PIXFMT_RGBA, w, h);
            return NV_NOERROR;
        }
        if (!m_pack.Ensure(w, h, m_backendFlags[1]))
            return NV_E_GPU_RESOURCES_UNAVAILABLE;
        const float peak = 10.0f;
        if (!WriteUniforms(&peak, 4))
            return NV_E_FAIL;
        float vertices[16];
        const int32_t fpv = quad(false, vertices);
        const SZebResourceBinding entries[2] = {
            SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
            SZebResourceBinding::InitTexture(1, 3, source, m_samplers[0])};
        NvResult r = Draw(m_pack.texture, w, h, DownloadPipeline(6), entries, 2, vertices, fpv);
        if (NV_FAILED(r))
            return r;
        return context->DownloadTextureImage(m_pack.texture, planes.planes[0], planes.pitches[0], 0, 0, w, h,
                                             0, 0)
                   ? NV_NOERROR
                   : NV_E_FAIL;
    }

    if (outFormat == NV_PIXFMT_YUV420P && !sourceHalf) {
        const NvResult r = DownloadYuv420(input, output, w, h);
        // Only NV_E_NOT_IMPLEMENTED, meaning the programs don't exist in this context, falls
        // through to the packed path. Any other result is final, failures included.
        if (r != NV_E_NOT_IMPLEMENTED)
            return r;
    }

    // Transfer and matrix are taken from the output frame, as it is the output's encoding that the
    // shader has to produce.
    const int32_t transfer = output->GetProperty(NV_FRAME_PROPERTY_COLOR_TRANSFER).ToInt();
    const int32_t index = MatrixIndexOf(output);
    const int32_t texels = int32_t(NvcHalfSize(uint32_t(w)));
    SNvZebTextureHolder& holder = tenBit ? m_pack16 : m_pack;
    if (!holder.Ensure(texels, h, m_backendFlags[1]))
        return NV_E_GPU_RESOURCES_UNAVAILABLE;
    const bool holderHalf = holder.format == ZEB_FORMAT_RGBA16F;
    bool hdr = false;
    int32_t pipelineIndex = 0;
    // Eight-bit output takes its HDR program from the source being half-float, ten-bit output from
    // the output's transfer. Ten-bit HDR into a half-float holder is 4 + 1 = 5, and ten-bit SDR
    // into an unsigned one is 1.
    if (eightBit) {
        hdr = sourceHalf;
        pipelineIndex = hdr ? 3 : 0;
    } else {
        hdr = transfer == 1 || transfer == 2;
        pipelineIndex = (hdr ? 4 : 1) + (holderHalf ? 1 : 0);
    }

    float block[15] = {};
    RgbToYuvRows(index, tenBit, block);
    // Half a source pixel in texture coordinates. The centre of a packed texel falls on the border
    // between its two pixels, for example at 1.0 between pixels 0 and 1, so the two pixel centres
    // lie this far to either side.
    block[12] = float(0.5 / double(W));
    if (tenBit) {
        // The shader writes 10-bit codes: as unsigned 16-bit values, or as half floats whose bits
        // read 1024 + code (2^-14 (1 + code/1024)).
        block[13] = holderHalf ? float(1.0 / 16777216.0) : float(1.0 / 65535.0);
        block[14] = holderHalf ? 1024.0f : 0.0f;
    }
    if (!WriteUniforms(block, int32_t(sizeof(block))))
        return NV_E_FAIL;
    SZebResourceBinding entries[3];
    int32_t entryCount = 0;
    entries[entryCount++] = SZebResourceBinding::InitBuffer(0, 3, m_uniforms);
    if (hdr) {
        CZebBuffer* params = HdrParams(transfer, output, false);
        if (!params)
            return NV_E_FAIL;
        entries[entryCount++] = SZebResourceBinding::InitBuffer(1, 3, params);
    }
    entries[entryCount] = SZebResourceBinding::InitTexture(hdr ? 2 : 1, 3, source, m_samplers[0]);
    ++entryCount;
    float vertices[16];
    const int32_t fpv = quad(true, vertices);
    NvResult r =
        Draw(holder.texture, texels, h, DownloadPipeline(pipelineIndex), entries, entryCount, vertices, fpv);
    if (NV_FAILED(r))
        return r;

    // A packed texel already has the YUYV byte layout, so the rows go straight into the output
    // without the scratch buffer.
    if (outFormat == NV_PIXFMT_YUYV422)
        return context->DownloadTextureImage(holder.texture, planes.planes[0], planes.pitches[0], 0, 0,
                                             texels, h, 0, 0)
                   ? NV_NOERROR
                   : NV_E_FAIL;
    // Four channels of one or two bytes. RGBA16 and RGBA16F have the same texel size, so the pitch
    // doesn't depend on which one the holder got.
    const int32_t bytesPerTexel = tenBit ? 8 : 4;
    const uint64_t pitch = uint64_t(texels) * uint64_t(bytesPerTexel);
    if (!m_scratch.EnsureCapacity(pitch * uint64_t(h)))
        return NV_E_OUT_OF_MEMORY;
    if (!context->DownloadTextureImage(holder.texture, m_scratch.memory, int32_t(pitch), 0, 0, texels, h, 0,
                                       0))
        return NV_E_FAIL;
    const SNvImagePlanes packed{{m_scratch.memory, nullptr, nullptr, nullptr}, {int32_t(pitch), 0, 0, 0}};
    // The splitters take holderHalf because half-float samples come back as 1024 + code and
    // unsigned ones as the plain code. The default case is P010, the one format left at this
    // point.
    switch (outFormat) {
    case NV_PIXFMT_YUV420P:
        NvcDeinterleavePackedRows(&packed, &planes, uint32_t(w), uint32_t(h));
        break;
    case NV_PIXFMT_YUV420P10:
        NvcDeinterleavePackedRowsDispatch(&packed, &planes, uint32_t(w), uint32_t(h), holderHalf);
        break;
    case NV_PIXFMT_YUV422P10:
        NvcSplitRowsDispatchA(&packed, &planes, uint32_t(w), uint32_t(h), holderHalf);
        break;
    default:
        NvcSplitRowsDispatchB(&packed, &planes, uint32_t(w), uint32_t(h), holderHalf);
        break;
    }
    return NV_NOERROR;
}

// A direct entry to the 4:2:0 passes that, unlike Download, also sends half-float pictures through
// them. There is no packed fallback here: in a context without the programs the caller receives
// NV_E_NOT_IMPLEMENTED.
NvResult CNvHostGPUCopier::DownloadSdrYuv420(INvVideoFrame* input, INvVideoFrame* output)
{
    if (!input || !output)
        return NV_E_NULL_POINTER;
    SNvImagePosition in{}, out{};
    input->GetImagePosition(&in);
    output->GetImagePosition(&out);
    const int32_t format = input->GetPixelFormat();
    if (input->GetMemoryLocation() != NV_MEMORY_LOCATION_GPU ||
        output->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU ||
        output->GetPixelFormat() != NV_PIXFMT_YUV420P ||
        (format != NV_PIXFMT_GPU_RGBA8 && format != NV_PIXFMT_GPU_RGBA16F) || in.width != out.width ||
        in.height != out.height || out.width <= 0 || out.height <= 0) {
        NvError() << "The 4:2:0 download takes a GPU picture into an 8-bit 4:2:0 host picture of its size!";
        return NV_E_INVALID_ARGUMENT;
    }
    NvResult r = NV_NOERROR;
    if (!EnsureRendererReady(&r))
        return r;
    if (!input->GetTexture())
        return NV_E_INVALID_ARGUMENT;
    return DownloadYuv420(input, output, out.width, out.height);
}

NvResult CNvHostGPUCopier::DownloadYuv420(INvVideoFrame* input, INvVideoFrame* output, int32_t w, int32_t h)
{
    CZebGraphicsPipelineState* luma = Yuv420Pipeline(0);
    CZebGraphicsPipelineState* chroma = luma ? Yuv420Pipeline(1) : nullptr;
    // Checked before anything is touched, so Download can still take its packed path with an
    // unchanged output.
    if (!luma || !chroma)
        return NV_E_NOT_IMPLEMENTED;
    CZebTexture* source = input->GetTexture();
    float block[15] = {};
    RgbToYuvRows(MatrixIndexOf(output), false, block);
    // Image row r is texel row r of a top-down source, H - 1 - r of a bottom-up one (as the pack's
    // coordinates reach it); columns past the image read its last one.
    const bool bottomUp = source->IsBottomUp();
    // A start and a step turn image rows into texel rows. A bottom-up source 1080 high has start
    // 1079 and step -1, so image row 10 is texel row 1069.
    block[12] = float(bottomUp ? source->Size().height - 1 : 0);
    block[13] = bottomUp ? -1.0f : 1.0f;
    // The last valid column. With w = 5 the second luma texel stands for columns 4 to 7, and 5 to
    // 7 read column 4.
    block[14] = float(w - 1);
    const SZebResourceBinding entries[2] = {SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
                                            SZebResourceBinding::InitTexture(1, 3, source, m_samplers[0])};
    CZebGraphicsPipelineState* const pipelines[2] = {luma, chroma};
    // A source placed alone over a clear (transparent black outside its content rectangle), or a
    // composite of one colour of black RGB outside what its layers drew: only the texel columns and
    // rows the rectangle touches are drawn and read back, the rest of the planes get the passes'
    // samples of black (each pass sees only a pixel's RGB: the offsets of the rows, rounded as the
    // target rounds them).
    SYuv420Band band{};
    int32_t rect[4];
    uint8_t surround[4];
    SNvImagePosition position{};
    input->GetImagePosition(&position);
    bool banded = false;
    // The order matters: rect is filled by whichever call succeeds, and the surround is looked at
    // only when there is no content rectangle. A surround with any colour in it rules the shortcut
    // out, since the fill stands for black.
    const bool blackOutside =
        NvFrameContentRect(input, rect) ||
        (NvFrameSurround(input, rect, surround) && surround[0] == 0 && surround[1] == 0 && surround[2] == 0);
    const bool half =
        input->GetPixelFormat() == NV_PIXFMT_GPU_RGBA16F && source->Format() == ZEB_FORMAT_RGBA16F;
    const bool eight = input->GetPixelFormat() == NV_PIXFMT_GPU_RGBA8 && source->Format() == ZEB_FORMAT_RGBA8;
    // The shortcut needs the picture to cover the frame's full position and the frame's format to
    // agree with its texture; otherwise the whole passes are drawn.
    if ((eight || half) && position.width == w && position.height == h && blackOutside) {
        const int32_t texels = int32_t((uint32_t(w) + 3) / 4);
        // Rounds outwards to texels of four pixels. A rectangle from column 10 with width 20 gives
        // left 2 and right (30 + 3) / 4 = 8, that is columns 8 to 31.
        band.left = rect[0] / 4;
        band.right = (rect[0] + rect[2] + 3) / 4;
        band.top = rect[1];
        band.bottom = rect[1] + rect[3];
        // An empty rectangle means a wholly black picture. All edges at 0 leave nothing to draw,
        // and both planes are filled instead.
        if (rect[2] == 0 || rect[3] == 0)
            band.left = band.right = band.top = band.bottom = 0;
        const float offsets[3] = {block[3], block[7], block[11]};
        // For limited range this gives 16 for luma and 128 for U and V. The rounding must agree
        // with that of the eight-bit target, or the border of the band would show.
        for (int i = 0; i < 3; ++i)
            band.fill[i] = uint8_t(std::lround(double(std::clamp(offsets[i], 0.0f, 1.0f)) * 255.0));
        // A band that covers everything saves nothing, so it is passed on as null and doesn't
        // count as a content download.
        banded = band.left > 0 || band.right < texels || band.top > 0 || band.bottom < h;
    }
    const NvResult r = DrawYuv420Passes(pipelines, block, 15, entries, 2, output, w, h, banded ? &band : nullptr);
    if (NV_SUCCEEDED(r)) {
        ++m_yuv420Count;
        if (banded) {
            ++m_yuv420ContentCount;
            g_contentDownloads.fetch_add(1, std::memory_order_relaxed);
        }
    }
    return r;
}

// Runs eight-bit 4:2:0 planes through the GPU and back into host memory, in a single pair of
// passes without an RGB picture in between. Level scales the picture's brightness, and a colour
// transform may be given in its place. Both frames must have the same size.
NvResult CNvHostGPUCopier::ConvertYuv420Picture(INvVideoFrame* host, float level, INvVideoFrame* output,
                                                const float* transform)
{
    if (!host || !output || host->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU ||
        output->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU ||
        host->GetPixelFormat() != NV_PIXFMT_YUV420P || output->GetPixelFormat() != NV_PIXFMT_YUV420P ||
        !(level > 0.0f && level <= 1.0f))
        return NV_E_INVALID_ARGUMENT;
    SNvImagePosition in{}, out{};
    host->GetImagePosition(&in);
    output->GetImagePosition(&out);
    const int32_t w = in.width, h = in.height;
    if (w <= 0 || h <= 0 || out.width != w || out.height != h)
        return NV_E_INVALID_ARGUMENT;
    // Called outside Render: the renderer is made here on first use, as a render makes it.
    NvResult ready = NV_NOERROR;
    if (!EnsureRendererReady(&ready))
        return NV_FAILED(ready) ? ready : NV_E_FAIL;
    // The two can't be combined: level is multiplied into the single matrix used without a
    // transform, and the transformed block has no place for it.
    if (transform && level != 1.0f)
        return NV_E_INVALID_ARGUMENT;
    CZebGraphicsPipelineState* luma = Yuv420Pipeline(transform ? 4 : 2);
    CZebGraphicsPipelineState* chroma = luma ? Yuv420Pipeline(transform ? 5 : 3) : nullptr;
    if (!luma || !chroma)
        return NV_E_NOT_IMPLEMENTED;
    CZebContext* context = CZebContext::GetCurrent();
    SNvImagePlanes planes{};
    host->GetPlanes(&planes);
    if (!context || !planes.planes[0] || !planes.planes[1] || !planes.planes[2])
        return NV_E_INVALID_ARGUMENT;

    // The planes go up packed, into the set no queued draw reads: four luma samples a texel, and U
    // and V interleaved, two pairs a texel, so that each pass reads one luma texel and one chroma
    // texel for the pixels it writes.
    RotateUploadPlanes();
    const int32_t cw = int32_t(NvcHalfSize(uint32_t(w))), ch = int32_t(NvcHalfSize(uint32_t(h)));
    // Both uploads may build their rows at the start of the same scratch buffer. The second
    // overwrites the first's, so the luma upload must be done with that memory when it returns.
    if (!UploadPackedLuma(planes, w, h) || !UploadInterleavedChroma(planes, cw, ch))
        return NV_E_FAIL;

    // Output = K (level G (source - source offsets)) + output offsets, with G the source's YUV to
    // RGB matrix and K the output's RGB to YUV matrix, as one affine map worked out in doubles: the
    // same colour description and full level make it the identity, and every sample comes back as
    // it was.
    const int32_t sourceIndex = MatrixIndexOf(host), outputIndex = MatrixIndexOf(output);
    double gains[5], k[9];
    NvHostGpuCopierYuvToRgb(sourceIndex, gains);
    NvHostGpuCopierRgbToYuv(outputIndex, k);
    // Green's gains and four of the YUV weights come as magnitudes, so these two matrices put the
    // minus signs in. They must agree with SUploadBlock::Set and RgbToYuvRows, or conversions
    // would differ from an upload followed by a download.
    const double toRgb[3][3] = {
        {gains[0], 0.0, gains[1]}, {gains[0], -gains[2], -gains[3]}, {gains[0], gains[4], 0.0}};
    const double toYuv[3][3] = {{k[0], k[1], k[2]}, {-k[3], -k[4], k[5]}, {k[6], -k[7], -k[8]}};
    const SNvYuvOffsets sourceZero = NvHostGpuCopierYuvOffsets(sourceIndex, false);
    const SNvYuvOffsets outputZero = NvHostGpuCopierYuvOffsets(outputIndex, false);
    const double sourceOffsets[3] = {sourceZero.luma, sourceZero.chroma, sourceZero.chroma};
    const double outputOffsets[3] = {outputZero.luma, outputZero.chroma, outputZero.chroma};
    float block[kLargestUniformBytes / 4] = {};
    int32_t blockFloats = 15;
    if (transform) {
        // Three affine maps with a limit between them, row by row with their constants: the
        // source's RGB, the transform, the output's Y', U, V.
        for (int r = 0; r < 3; ++r) {
            // Folds the subtraction of the source offsets into the row's last number. For index 1
            // the red row gets -(1.164 * 16 / 255 + 1.596 * 128 / 255) = -0.874. The nine rows are
            // stored as source to RGB at float 0, the transform at 12 and RGB to YUV at 24.
            double constant = 0.0;
            for (int c = 0; c < 3; ++c) {
                block[4 * r + c] = float(toRgb[r][c]);
                constant -= toRgb[r][c] * sourceOffsets[c];
                block[24 + 4 * r + c] = float(toYuv[r][c]);
            }
            block[4 * r + 3] = float(constant);
            block[24 + 4 * r + 3] = float(outputOffsets[r]);
        }
        TransformRows(transform, block + 12);
        blockFloats = kLargestUniformBytes / 4;
    } else {
        for (int r = 0; r < 3; ++r) {
            double constant = outputOffsets[r];
            for (int c = 0; c < 3; ++c) {
                double a = 0.0;
                for (int m = 0; m < 3; ++m)
                    a += toYuv[r][m] * toRgb[m][c];
                a *= double(level);
                block[4 * r + c] = float(a);
                constant -= a * sourceOffsets[c];
            }
            block[4 * r + 3] = float(constant);
        }
    }
    const SZebResourceBinding entries[3] = {
        SZebResourceBinding::InitBuffer(0, 3, m_uniforms),
        SZebResourceBinding::InitTexture(1, 3, m_yPacked.texture, m_samplers[0]),
        SZebResourceBinding::InitTexture(2, 3, m_uvPacked.texture, m_samplers[1])};
    CZebGraphicsPipelineState* const pipelines[2] = {luma, chroma};
    const NvResult r = DrawYuv420Passes(pipelines, block, blockFloats, entries, 3, output, w, h);
    if (NV_SUCCEEDED(r))
        ++m_yuv420Conversions;
    return r;
}

// Uploads as many rows as possible straight from the host plane and copies just the remainder. The
// texture ends up with four luma samples in each texel and ceil(w / 4) texels a row.
bool CNvHostGPUCopier::UploadPackedLuma(const SNvImagePlanes& planes, int32_t w, int32_t h)
{
    const uint8_t* plane = planes.planes[0];
    const int32_t pitch = planes.pitches[0];
    const int32_t texels = (w + 3) / 4;
    const int32_t rowBytes = 4 * texels;
    if (!m_yPacked.Ensure(texels, h, m_backendFlags[0]))
        return false;
    CZebContext* context = CZebContext::GetCurrent();
    // Rows the texture can take as they lie: their pitch a whole number of texels, holding the
    // last texel's samples past the picture's edge too (whatever they are, they only feed
    // samples past the edge, which are not read back). The last row stops at the picture's edge
    // as far as anything says, so it never reads past it.
    const bool inPlace = pitch % 4 == 0 && pitch >= rowBytes;
    // With w = 8 a row is exactly two texels, and all rows go up directly. With w = 6 the texels
    // cover 8 bytes, so the last row goes through the scratch buffer. An unsuitable pitch, a
    // negative one included, sends every row that way.
    const int32_t direct = inPlace ? (rowBytes == w ? h : h - 1) : 0;
    if (direct > 0 &&
        !context->UploadTextureImage(m_yPacked.texture, plane, pitch, 0, 0, texels, direct, 0, 0))
        return false;
    if (direct == h)
        return true;
    // The other rows through tight rows of the scratch buffer.
    const int32_t left = h - direct;
    if (!m_scratch.EnsureCapacity(uint64_t(rowBytes) * uint64_t(left)))
        return false;
    for (int32_t r = 0; r < left; ++r) {
        uint8_t* out = m_scratch.memory + int64_t(r) * rowBytes;
        std::memcpy(out, plane + int64_t(direct + r) * pitch, size_t(w));
        // Fills the last texel beyond the picture's edge, so that no left-over scratch bytes are
        // uploaded.
        std::memset(out + w, 0, size_t(rowBytes - w));
    }
    return context->UploadTextureImage(m_yPacked.texture, m_scratch.memory, rowBytes, 0, direct, texels, left,
                                       0, 0);
}

bool CNvHostGPUCopier::UploadInterleavedChroma(const SNvImagePlanes& planes, int32_t cw, int32_t ch)
{
    // U0 V0 U1 V1 a texel, a row's last texel filled up past the edge when the row is odd.
    const int32_t texels = (cw + 1) / 2;
    const int32_t rowBytes = 4 * texels;
    if (!m_uvPacked.Ensure(texels, ch, m_backendFlags[0]) ||
        !m_scratch.EnsureCapacity(uint64_t(rowBytes) * uint64_t(ch)))
        return false;
    for (int32_t y = 0; y < ch; ++y) {
        const uint8_t* u = planes.planes[1] + int64_t(y) * planes.pitches[1];
        const uint8_t* v = planes.planes[2] + int64_t(y) * planes.pitches[2];
        uint8_t* out = m_scratch.memory + int64_t(y) * rowBytes;
        for (int32_t x = 0; x < cw; ++x) {
            out[2 * x] = u[x];
            out[2 * x + 1] = v[x];
        }
        // With three chroma samples a row has two texels, 8 bytes, of which 6 and 7 have no sample
        // and are set to zero.
        if (cw % 2)
            out[2 * cw] = out[2 * cw + 1] = 0;
    }
    return CZebContext::GetCurrent()->UploadTextureImage(m_uvPacked.texture, m_scratch.memory, rowBytes, 0, 0,
                                                         texels, ch, 0, 0);
}

// Draws luma and chroma into one target, reads it back once and splits it into the output's
// planes. The caller supplies the programs, the uniforms and the bindings, which is how downloads
// and plane conversions share this code.
NvResult CNvHostGPUCopier::DrawYuv420Passes(CZebGraphicsPipelineState* const pipelines[2],
                                            const float* block, int32_t blockFloats,
                                            const SZebResourceBinding* entries,
                                            int32_t entryCount, INvVideoFrame* output, int32_t w, int32_t h,
                                            const SYuv420Band* band)
{
    CZebContext* context = CZebContext::GetCurrent();
    SNvImagePlanes planes{};
    output->GetPlanes(&planes);
    if (!context || !planes.planes[0] || !planes.planes[1] || !planes.planes[2])
        return NV_E_INVALID_ARGUMENT;

    // A luma texel holds four pixels of a row, a chroma texel two chroma samples: both rows are
    // ceil(w / 4) texels wide, so one target holds the h luma rows and below them the chroma rows.
    const int32_t texels = int32_t((uint32_t(w) + 3) / 4);
    const int32_t cw = int32_t(NvcHalfSize(uint32_t(w))), ch = int32_t(NvcHalfSize(uint32_t(h)));
    // For 1920 x 1080 the target is 480 texels wide and 1080 + 540 = 1620 rows high.
    if (!m_yuv420Target.Ensure(texels, h + ch, m_backendFlags[1]))
        return NV_E_GPU_RESOURCES_UNAVAILABLE;
    CZebTexture* target = m_yuv420Target.texture;
    // The band's rows are placed as a bottom-up target holds them (image row 0 at the bottom of its
    // pass); any other target takes the whole passes.
    if (band && target->IsBottomUp())
        return DrawYuv420Band(pipelines, block, blockFloats, entries, entryCount, planes, w, h, *band);
    if (!WriteUniforms(block, int32_t(blockFloats * int32_t(sizeof(float)))))
        return NV_E_FAIL;

    // Both quads in one vertex write; coordinates in texels and rows of the pass.
    float vertices[32];
    const SExtent lumaExtent = {float(texels), float(h)}, chromaExtent = {float(texels), float(ch)};
    const int32_t fpv = BuildQuad(context, &lumaExtent, 1, nullptr, vertices);
    // The second quad starts after the 16 floats of the first; together they fill the 32 floats of
    // the array and the 128 bytes of the vertex buffer.
    BuildQuad(context, &chromaExtent, 1, nullptr, vertices + 4 * fpv);
    const int32_t quadBytes = 4 * fpv * int32_t(sizeof(float));
    const SZebViewport views[2] = {{0, 0, float(texels), float(h), 0, 1},
                                   {0, float(h), float(texels), float(ch), 0, 1}};
    if (!DrawQuadPair(target, pipelines, vertices, quadBytes, views, entries, entryCount))
        return NV_E_FAIL;

    // One read-back of the whole target: each read waits for the rasteriser to finish everything
    // queued before it, the other contexts' work included. The target is bottom-up, as every
    // drawn target: its first rows read are the chroma pass's, then come the luma pass's.
    const int32_t rowBytes = 4 * texels;
    if (!m_scratch.EnsureCapacity(uint64_t(rowBytes) * uint64_t(h + ch)))
        return NV_E_OUT_OF_MEMORY;
    if (!context->DownloadTextureImage(target, m_scratch.memory, rowBytes, 0, 0, texels, h + ch, 0, 0))
        return NV_E_FAIL;
    const bool targetBottomUp = target->IsBottomUp();
    // For a picture of 4 luma and 2 chroma rows, a bottom-up target returns chroma in rows 0 and 1
    // and luma in rows 2 to 5. Otherwise luma is in rows 0 to 3 and chroma follows.
    const uint8_t* lumaRows = m_scratch.memory + int64_t(targetBottomUp ? ch : 0) * rowBytes;
    const uint8_t* chromaRows = m_scratch.memory + int64_t(targetBottomUp ? 0 : h) * rowBytes;
    const uint8_t noFill[3] = {0, 0, 0}; // every sample is drawn
    UnpackYuv420Rows(planes, w, h, lumaRows, SPlaneSpan{0, w, 0, h}, chromaRows, SPlaneSpan{0, cw, 0, ch},
                     rowBytes, noFill);
    return NV_NOERROR;
}

// Records both draws in one pass over the target, with shared bindings. The vertices hold the two
// quads one after the other, and the quads may not overlap in the target, as each viewport holds a
// different plane's samples.
bool CNvHostGPUCopier::DrawQuadPair(CZebTexture* target, CZebGraphicsPipelineState* const pipelines[2],
                                    const float* vertices, int32_t quadBytes, const SZebViewport* views,
                                    const SZebResourceBinding* entries, int32_t entryCount)
{
    CZebContext* context = CZebContext::GetCurrent();
    void* mapped = context ? context->MapBufferRange(m_vertices, 0, 2 * quadBytes) : nullptr;
    if (!mapped)
        return false;
    std::memcpy(mapped, vertices, size_t(2 * quadBytes));
    context->UnmapBufferRange(mapped);
    CZebShaderResourceBindings* bindings = context->CreateShaderResourceBindings(entries, size_t(entryCount));
    if (!bindings)
        return false;
    const bool drawn = NvEncodeGraphicsPass(context, target, [&](CZebCommandBuffer* cb) {
        for (int i = 0; i < 2; ++i) {
            // Both quads lie in the same buffer because it was written once before the pass; the
            // byte offset selects the one to draw.
            const SZebVertexBufferBinding vb = {m_vertices, uint32_t(i * quadBytes)};
            cb->SetGraphicsPipelineState(pipelines[i]);
            cb->SetViewport(views[i]);
            cb->SetVertexBuffers(&vb, 1, nullptr, 0, false);
            cb->SetShaderResourceBindings(bindings);
            cb->Draw(4, 0, 1, 0);
        }
    });
    bindings->Release();
    if (drawn)
        m_drawCount += 2;
    return drawn;
}

// Draws, reads back and unpacks just the part of the target that the band touches, and gives the
// rest of the planes the band's fill. DrawYuv420Passes has already sized the target for the whole
// picture and made sure that it is bottom-up.
NvResult CNvHostGPUCopier::DrawYuv420Band(CZebGraphicsPipelineState* const pipelines[2], const float* block,
                                          int32_t blockFloats, const SZebResourceBinding* entries,
                                          int32_t entryCount, const SNvImagePlanes& planes, int32_t w, int32_t h,
                                          const SYuv420Band& band)
{
    CZebContext* context = CZebContext::GetCurrent();
    CZebTexture* target = m_yuv420Target.texture;
    const int32_t texels = int32_t((uint32_t(w) + 3) / 4);
    const int32_t cw = int32_t(NvcHalfSize(uint32_t(w))), ch = int32_t(NvcHalfSize(uint32_t(h)));
    // The content rectangle may reach beyond the picture. Clamping each end against the one before
    // it also prevents negative counts of columns or rows.
    const int32_t left = std::clamp(band.left, 0, texels), right = std::clamp(band.right, left, texels);
    const int32_t top = std::clamp(band.top, 0, h), bottom = std::clamp(band.bottom, top, h);
    // The chroma rows whose samples come from the band's luma rows (each from its pair's first row).
    const int32_t chromaTop = top / 2, chromaBottom = std::min((bottom + 1) / 2, ch);
    const int32_t columns = right - left, rows = bottom - top, chromaRows = chromaBottom - chromaTop;
    const int32_t rowBytes = 4 * columns;
    if (columns > 0 && rows > 0) {
        if (!WriteUniforms(block, int32_t(blockFloats * int32_t(sizeof(float)))))
            return NV_E_FAIL;
        // Each pass's viewport covers its band only, its coordinates those of the whole pass there:
        // the same fragments compute the same samples. Rows [v0, v1) of a pass whose row 0 lies at
        // the bottom of the viewport {y, height} lie at y + height - v1.
        float vertices[32];
        int32_t n = 0;
        auto quad = [&](float u0, float u1, float v0, float v1) {
            for (int corner = 0; corner < 4; ++corner) {
                float xy[2];
                context->GetQuadCorner(corner, xy);
                vertices[n++] = xy[0];
                vertices[n++] = xy[1];
                vertices[n++] = xy[0] < 0 ? u0 : u1;
                vertices[n++] = xy[1] < 0 ? v0 : v1;
            }
        };
        quad(float(left), float(right), float(top), float(bottom));
        quad(float(left), float(right), float(chromaTop), float(chromaBottom));
        const int32_t quadBytes = 16 * int32_t(sizeof(float));
        // With h = 1080 and a band of rows 100 to 300, the viewport starts at 1080 - 300 = 780.
        // Its chroma rows 50 to 150 start at 1080 + 540 - 150 = 1470.
        const SZebViewport lumaView = {float(left), float(h - bottom), float(columns), float(rows), 0, 1};
        const SZebViewport chromaView = {float(left), float(h + ch - chromaBottom), float(columns),
                                         float(chromaRows), 0, 1};
        const SZebViewport views[2] = {lumaView, chromaView};
        if (!DrawQuadPair(target, pipelines, vertices, quadBytes, views, entries, entryCount))
            return NV_E_FAIL;
        // The two bands read back as drawn: bottom-up, their lowest image row first.
        if (!m_scratch.EnsureCapacity(uint64_t(rowBytes) * uint64_t(rows + chromaRows)))
            return NV_E_OUT_OF_MEMORY;
        // The luma rows go to the front of the scratch buffer and the chroma rows directly behind
        // them, both with the band's narrower row length. UnpackYuv420Rows below is given the same
        // two addresses.
        if (!context->DownloadTextureImage(target, m_scratch.memory, rowBytes, left, int32_t(lumaView.y), columns,
                                           rows, 0, 0) ||
            !context->DownloadTextureImage(target, m_scratch.memory + int64_t(rows) * rowBytes, rowBytes, left,
                                           int32_t(chromaView.y), columns, chromaRows, 0, 0))
            return NV_E_FAIL;
    }
    // Without a band every sample is the fill.
    const bool any = columns > 0 && rows > 0;
    // Converts texel columns into samples, four luma samples or two chroma pairs each. The last
    // texel can reach past the picture: with w = 10, right = 3 would be 12 and is cut to 10. The
    // spans of an empty band contain no rows, so the scratch buffer isn't read.
    const SPlaneSpan luma = any ? SPlaneSpan{std::min(4 * left, w), std::min(4 * right, w), top, bottom}
                                : SPlaneSpan{w, w, 0, 0};
    const SPlaneSpan chroma =
        any ? SPlaneSpan{std::min(2 * left, cw), std::min(2 * right, cw), chromaTop, chromaBottom}
            : SPlaneSpan{cw, cw, 0, 0};
    UnpackYuv420Rows(planes, w, h, m_scratch.memory, luma, m_scratch.memory + int64_t(rows) * rowBytes, chroma,
                     rowBytes, band.fill);
    return NV_NOERROR;
}

// Counts the downloads of all copiers in the process that drew only a band. Other threads may be
// adding to it, so the value is a snapshot.
uint64_t NvHostGpuCopierContentDownloadCount()
{
    return g_contentDownloads.load(std::memory_order_relaxed);
}

NvResult NvCreateHostGPUCopierDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvHostGPUCopierDesc>(name, descriptor);
}

NvResult NvCreateHostGPUCopier(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                               uint8_t managerFlag, INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvHostGPUCopier, CNvHostGPUCopierDesc>(name, manager, managerFlag,
                                                                              effect);
}
