/*
 * Turns live particle queues into what the GPU draws: sprite images packed into one atlas texture,
 * four vertices per particle, a plan for the index buffer and a colour lookup texture. An atlas is
 * looked up in a cache by resource prefix and source names, and on a miss its frames are read,
 * laid out, painted, uploaded and cached. A record's Fill sizes and maps its vertex buffer, then
 * WriteVertices picks a writer for each queue. Writers for multi-frame sprites read frame
 * rectangles from the record's atlas, so the atlas has to be set before Fill. Plain vertices have
 * faster vector writers, chosen through one process-wide width setting.
 */
#include "engine/generators/nv_particle_render_record.h"

#include "engine/effects/nv_image_textures.h"
#include "engine/effects/nv_release_ref.h"
#include "engine/foundation/nv_log.h"
#include "engine/generators/nv_particle_description.h"
#include "engine/generators/nv_particle_emitter.h"
#include "engine/media/caf/nv_caf_reader.h"
#include "engine/media/images/nv_image_decoding.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_resource.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// Atlases beyond this side would cost hundreds of megabytes of host memory for one record.
constexpr int32_t kMaxAtlasSide = 8192;

} // namespace

// The atlas owns one reference to its texture. Atlases are held by shared pointer, so the texture
// outlives eviction from the cache for as long as a render record still uses it.
CNvParticleSpriteAtlas::~CNvParticleSpriteAtlas()
{
    NvReleaseRef(texture);
}

// Fits equal square cells into a texture of at most maxSize a side. The pitch is one texel more
// than the cell, which leaves a gap between neighbours. A single row is used when it fits: 10
// frames of 100 under a limit of 1024 give 1010 by 101. Otherwise the cells go into a grid and
// shrink if they must. With no frames it succeeds and leaves the default layout; on failure the
// default layout stays too.
bool NvPlanSpriteAtlas(int32_t frames, int32_t largest, int32_t maxSize, SNvAtlasLayout* layout)
{
    *layout = SNvAtlasLayout();
    if (frames <= 0)
        return true;
    // 64-bit values keep the product of pitch and frame count from overflowing.
    int64_t h = std::max(largest, 1);
    int64_t p = h + 1;
    const int64_t m = std::max(maxSize, 1);
    int64_t perRow;
    int64_t width, height;
    if (p * frames <= m) {
        perRow = frames;
        width = p * frames;
        height = p;
    } else {
        perRow = m / p;
        // As many rows as there are columns cannot hold all the frames, so the cell size is
        // estimated again from a square grid. This also covers a cell wider than the texture,
        // where perRow is 0.
        if (perRow * perRow < frames) {
            // For 200 frames under a limit of 1024, 1024 / 14.14 − 1 gives cells of 71.
            const int64_t u = int64_t(float(m) / std::sqrt(float(frames)) - 1.0f);
            if (u <= 0) {
                NvError() << "We can't allocate a texture to store all the sprite images!";
                return false;
            }
            // Cells only ever shrink to fit.
            h = std::min(h, u);
            p = h + 1;
            perRow = m / p;
        }
        // Rounding can leave one row too many for the texture: shrink the cells until the rows fit.
        while (h > 1 && (perRow <= 0 || p * ((frames + perRow - 1) / perRow) > m)) {
            // With 200 frames and a limit of 1024, cells of 71 give 14 a row and 15 rows, 1080
            // texels high. Shrinking goes on to 67, where the pitch of 68 gives 15 a row and 14
            // rows: 1020 by 952.
            --h;
            p = h + 1;
            perRow = m / p;
        }
        // The loop also ends when the cell reaches one texel, so the fit is tested once more
        // before the layout is written.
        if (perRow <= 0 || p * ((frames + perRow - 1) / perRow) > m) {
            NvError() << "We can't allocate a texture to store all the sprite images!";
            return false;
        }
        width = p * perRow;
        height = p * ((frames + perRow - 1) / perRow);
    }
    layout->width = int32_t(width);
    layout->height = int32_t(height);
    layout->cell = int32_t(h);
    layout->pitch = int32_t(p);
    layout->perRow = int32_t(perRow);
    return true;
}

// Returns the index of the frame a particle shows at time t, counted from its birth, or -1 for an
// empty list. A rate of 0 means a still image. After the first pass, mode 2 plays back and forth,
// mode 3 holds the last frame and other modes start again.
int32_t NvSelectSpriteFrame(const SNvParticleFrameList& list, float t, float birthTime)
{
    const int64_t n = int64_t(list.frames.size());
    if (n == 0)
        return -1;
    if (list.rate == 0)
        return 0;
    // A time before birth counts as age 0. The product is taken in double, and a negative rate or
    // a value that is not finite falls back to the first frame.
    const double m = std::trunc(double(std::max(0.0f, t - birthTime)) * double(list.rate));
    if (!std::isfinite(m) || m < 0)
        return 0;
    // Converting a double beyond the range of int64_t is undefined, so the count is capped below
    // that range first.
    const int64_t k = m > 4e18 ? int64_t(4e18) : int64_t(m);
    if (k < n)
        return int32_t(k);
    if (list.loopMode == 2) {
        // One cycle is 2n frames, and both end frames show twice in a row: with four frames,
        // counts 4 to 7 give 3, 2, 1, 0 and count 8 gives 0 again.
        const int64_t r = k % (2 * n);
        return int32_t(r < n ? r : 2 * n - r - 1);
    }
    if (list.loopMode == 3)
        return int32_t(n - 1);
    return int32_t(k % n);
}

// A hit moves to the front of the list, which keeps the entries ordered from most to least
// recently used; Insert evicts from the back on the strength of that order.
std::shared_ptr<CNvParticleSpriteAtlas> CNvParticleAtlasCache::Find(const CNvString& key)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->first == key) {
            m_entries.splice(m_entries.begin(), m_entries, it);
            return m_entries.front().second;
        }
    }
    return nullptr;
}

// Any entry with the same key goes first, so a key is listed once. An evicted atlas is destroyed
// only when its last holder lets go.
void CNvParticleAtlasCache::Insert(const CNvString& key, std::shared_ptr<CNvParticleSpriteAtlas> atlas)
{
    m_entries.remove_if([&](const auto& e) { return e.first == key; });
    m_entries.emplace_front(key, std::move(atlas));
    while (m_entries.size() > kCapacity)
        m_entries.pop_back();
}

void CNvParticleAtlasCache::Clear()
{
    m_entries.clear();
}

// Builds or finds the atlas for an emitter's sources. The result has one frame list per source, in
// the order of the description, because a particle's spriteIndex selects its list by position.
// Null is returned when planning, the image or the upload fails; nothing is cached then, so the
// next call tries again. Without a manager the atlas is built and cached with no texture.
std::shared_ptr<CNvParticleSpriteAtlas> NvGetSpriteAtlas(const CNvParticleEmitterDescription* description,
                                                         CNvParticleAtlasCache* cache,
                                                         INvVideoEffectResourceManager* manager,
                                                         int32_t maxTextureSize,
                                                         const CNvString& resourcePrefix)
{
    CNvString key = resourcePrefix;
    for (const CNvString& source : description->sources)
        key += QLatin1Char(':') + source;
    if (auto found = cache->Find(key))
        return found;

    struct SSource
    {
        std::vector<QImage> frames;
        float rate = 0;
        int32_t loopMode = 1;
    };
    std::vector<SSource> sources;
    // Both run over all sources: readable counts the frames that need a cell, and largest is the
    // longest side among them, which becomes the wanted cell size.
    int32_t readable = 0, largest = 0;
    bool capped = false;
    for (const CNvString& name : description->sources) {
        SSource s;
        const CNvString path = NvResolveParticleResource(resourcePrefix, name);
        if (name.endsWith(QLatin1String(".caf"), Qt::CaseInsensitive)) {
            if (!path.isEmpty()) {
                CNvCafReader reader(path);
                const uint32_t count = reader.IsOpen() ? reader.GetFrameCount() : 0;
                if (count > 0) {
                    const SNvRational rate = reader.GetFrameRate();
                    // A zero denominator gives rate 0, which NvSelectSpriteFrame treats as a still
                    // image.
                    s.rate = rate.den == 0 ? 0.0f : float(rate.num) / float(rate.den);
                    s.loopMode = reader.GetDefaultLoopMode();
                    for (uint32_t i = 0; i < count; ++i) {
                        // The limit is on readable frames of the whole atlas, not of one source,
                        // so a long sequence can use up the room of the sources after it.
                        if (readable >= kNvParticleMaxAtlasFrames) {
                            capped = true;
                            break;
                        }
                        // An unreadable frame is kept as a null image, so the frames after it keep
                        // their index and thus their time in the animation.
                        s.frames.push_back(reader.ReadFrameImage(i));
                        if (!s.frames.back().isNull())
                            ++readable;
                    }
                }
            }
        } else if (readable < kNvParticleMaxAtlasFrames) {
            s.frames.push_back(path.isEmpty() ? QImage() : NvReadImage(path));
            if (!s.frames.back().isNull())
                ++readable;
        } else {
            capped = true;
        }
        for (const QImage& f : s.frames)
            if (!f.isNull())
                largest = std::max({largest, f.width(), f.height()});
        // A source that gave no frames is added as well; leaving it out would shift the list of
        // every later source away from its spriteIndex.
        sources.push_back(std::move(s));
    }
    if (capped)
        NvError() << "A sprite atlas keeps at most " << kNvParticleMaxAtlasFrames << " frames";

    SNvAtlasLayout layout;
    if (!NvPlanSpriteAtlas(readable, largest, std::min(maxTextureSize, kMaxAtlasSide), &layout))
        return nullptr;
    QImage image(layout.width, layout.height, QImage::Format_RGBA8888_Premultiplied);
    // QImage is null both when its memory cannot be had and when the layout has no area.
    if (image.isNull())
        return nullptr;
    image.fill(Qt::transparent);
    auto atlas = std::make_shared<CNvParticleSpriteAtlas>();
    {
        // The inner scope ends the painter before the image is uploaded.
        QPainter painter(&image);
        // Source mode copies the frame's colour and alpha as they are instead of blending them
        // with the transparent fill.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // x and y are the corner of the next cell, and rowEnd is where the next row starts.
        int32_t x = 0, y = 0, rowEnd = layout.pitch;
        bool full = false;
        for (const SSource& s : sources) {
            SNvParticleFrameList list;
            list.rate = s.rate;
            list.loopMode = s.loopMode;
            for (const QImage& frame : s.frames) {
                if (full)
                    break;
                if (frame.isNull()) {
                    // A null frame takes no cell; its empty rectangle only holds its place in the
                    // list.
                    list.frames.push_back({0, 0, 0, 0});
                    continue;
                }
                // The width is a whole number of pitches, so this holds after perRow cells: at
                // pitch 68 and width 1020 the sixteenth cell moves to x 0, y 68.
                if (x + layout.pitch > layout.width) {
                    if (rowEnd + layout.pitch > layout.height) {
                        full = true;
                        break;
                    }
                    x = 0;
                    y = rowEnd;
                    rowEnd += layout.pitch;
                }
                const int32_t h = layout.cell;
                // A frame of exactly the cell's size is copied texel for texel; any other is
                // stretched to the square cell, so its proportions are not kept here.
                if (frame.width() == h && frame.height() == h)
                    painter.drawImage(x, y, frame);
                else
                    painter.drawImage(QRect(x, y, h, h), frame);
                // The rectangle is left, top, right, bottom as fractions of the atlas. It spans
                // the cell without the gap: at width 1010 the second cell of 100 runs from
                // 101/1010 to 201/1010.
                list.frames.push_back({float(x) / float(layout.width), float(y) / float(layout.height),
                                       float(x + h) / float(layout.width),
                                       float(y + h) / float(layout.height)});
                x += layout.pitch;
            }
            atlas->lists.push_back(std::move(list));
        }
    }
    if (manager) {
        atlas->texture = NvUploadQImageToTexture(image, manager);
        if (!atlas->texture)
            return nullptr;
    }
    cache->Insert(key, atlas);
    return atlas;
}

// Each particle is two triangles, six indices for its four vertices. Capacity grows in blocks of
// 6144 indices, or 1024 particles, so small changes in count keep the same capacity: 100 particles
// need 600 indices and get 6144, while 1025 need 6150 and get 12288.
SNvParticleIndexPlan NvPlanParticleIndices(int32_t vertexCount, bool supports32BitIndices)
{
    SNvParticleIndexPlan plan;
    const int64_t n = int64_t(vertexCount / 4) * 6;
    if (n > 65535 && !supports32BitIndices) {
        plan.count = 65532; // 10,922 particles: the rest cannot be addressed
        // Eleven blocks of 6144, the same rounding as below applied to 65532.
        plan.capacity = 67584;
        return plan;
    }
    plan.count = int32_t(n);
    plan.capacity = int32_t(6144 * ((n + 6143) / 6144));
    plan.wide = n > 65535;
    return plan;
}

// ---------------------------------------------------------------------------------------------

CNvParticleRenderRecord::CNvParticleRenderRecord(const CNvParticleEmitterDescription* d) : description(d)
{
    // Rotation takes precedence over the animations. Type 2 still gets its opacity and size tables
    // below, since only type 0 returns early with both tables at 1.
    if (d->hasRotation)
        programType = 2;
    else if (d->colorAnimation || d->opacityAnimation || d->sizeAnimation)
        programType = 1;
    std::fill(opacityTable, opacityTable + 64, 1.0f);
    std::fill(sizeTable, sizeTable + 64, 1.0f);
    if (programType == 0)
        return;
    // Opacity stays within 0 … 1: beyond the last key a table continues its last segment, and a
    // negative opacity would brighten the background under premultiplied blending.
    BuildFloatTable(d->opacityAnimation.get(), opacityTable, 64, 1.0f, 0.0f, 1.0f);
    // The size limits lie close to the largest float, so unlike opacity the size may go above 1 or
    // below 0.
    BuildFloatTable(d->sizeAnimation.get(), sizeTable, 64, 1.0f, -3.0e38f, 3.0e38f);
}

CNvParticleRenderRecord::~CNvParticleRenderRecord()
{
    ReleaseGpuObjects();
}

// The record stays usable: Fill and GetColorTable create their objects again when needed. The
// atlas has to be set again, or multi-frame sprites get empty texture rectangles.
void CNvParticleRenderRecord::ReleaseGpuObjects()
{
    NvReleaseRef(vertexBuffer);
    NvReleaseRef(colorTable);
    vertexCount = 0;
    atlas.reset();
}

namespace {

// Per corner: its position in the sprite square, then its texture position.
const float kCorners[4][4] = {{0, 1, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 0}, {1, 0, 1, 1}};
// Ten floats from x to vertexColor plus its four make the fourteen that the writers copy in one
// run starting at x.
static_assert(offsetof(SNvParticle, vertexColor) - offsetof(SNvParticle, x) == 10 * sizeof(float),
              "a particle's first fourteen values are those of its vertices");

// The four vertices of each particle of a queue. The particle's values are read once into locals the
// compiler keeps in registers, and each vertex is stored in whole pieces from them: read back from the
// particle after every store, they would wait on the stores just made to the output.
template <bool Framed, bool Rotating>
uint8_t* WriteQueue(const CNvParticleQueue& queue, const CNvParticleSpriteAtlas* atlas, float t, uint8_t* out)
{
    // A vertex is the particle's fourteen floats, then four corner floats; a rotating one adds
    // three more at float 18. Returns the position just after the last vertex, where the next
    // queue continues.
    constexpr size_t stride = Rotating ? kNvParticleRotationVertexStride : kNvParticleVertexStride;
    queue.ForEach([&](const SNvParticle& p) {
        float head[14];
        std::memcpy(head, &p.x, sizeof(head));
        float corners[4][4];
        std::memcpy(corners, kCorners, sizeof(corners));
        if (Framed) {
            // A missing atlas, a spriteIndex without a list or an empty list all end in the zero
            // rectangle, so the particle still gets its four vertices and the count stays right.
            const SNvParticleFrameList* list =
                atlas && p.spriteIndex < atlas->lists.size() ? &atlas->lists[p.spriteIndex] : nullptr;
            const int32_t frame = list ? NvSelectSpriteFrame(*list, t, p.birthTime) : -1;
            const std::array<float, 4> none = {0, 0, 0, 0};
            const auto& r = frame >= 0 ? list->frames[size_t(frame)] : none;
            // Same corner order as kCorners: two corners on the left, then two on the right, each
            // pair with the top of the texture first.
            const float u[4] = {r[0], r[0], r[2], r[2]}, v[4] = {r[1], r[3], r[1], r[3]};
            for (int corner = 0; corner < 4; ++corner) {
                corners[corner][2] = u[corner];
                corners[corner][3] = v[corner];
            }
        }
        const float rotation[3] = {p.rotation, p.rotationVelocity, p.autoRotation ? 1.0f : 0.0f};
#if defined(__SSE2__)
        // The same pieces held in vector registers: five stores a vertex and no loads.
        const __m128 h0 = _mm_loadu_ps(head), h1 = _mm_loadu_ps(head + 4), h2 = _mm_loadu_ps(head + 8);
        // Loads and stores exactly two floats, values 12 and 13, so the fourteen floats of head
        // are not overrun.
        const __m128i h3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(head + 12));
        const __m128 c[4] = {_mm_loadu_ps(corners[0]), _mm_loadu_ps(corners[1]), _mm_loadu_ps(corners[2]),
                             _mm_loadu_ps(corners[3])};
        for (int corner = 0; corner < 4; ++corner) {
            float* v = reinterpret_cast<float*>(out);
            _mm_storeu_ps(v, h0);
            _mm_storeu_ps(v + 4, h1);
            _mm_storeu_ps(v + 8, h2);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(v + 12), h3);
            _mm_storeu_ps(v + 14, c[corner]);
            if (Rotating)
                std::memcpy(out + 18 * sizeof(float), rotation, sizeof(rotation));
            out += stride;
        }
#else
        for (int corner = 0; corner < 4; ++corner) {
            std::memcpy(out, head, sizeof(head));
            std::memcpy(out + sizeof(head), corners[corner], sizeof(corners[corner]));
            if (Rotating)
                std::memcpy(out + 18 * sizeof(float), rotation, sizeof(rotation));
            out += stride;
        }
#endif
    });
    return out;
}

#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#define NV_PARTICLE_WIDE_VERTICES 1
#include <immintrin.h>

// A particle's four plain vertices are 72 floats: 64-byte pieces, each gathered in one permute from
// the particle's first sixteen floats (its first fourteen values) and the sixteen of the corner
// table. Nine stores a particle instead of twenty: the stores bound this loop.
struct SWideVertexIndex
{
    // Five pieces hold 80 entries for 72 floats; the last eight stay 0 and are masked off when
    // stored.
    int32_t piece[5][16];
};
constexpr SWideVertexIndex MakeWideVertexIndex()
{
    SWideVertexIndex index{};
    for (int q = 0; q < 72; ++q) {
        const int corner = q / 18, field = q % 18;
        // In the permute, indices 0 to 15 pick from the particle and 16 to 31 from the corner
        // table. Output float 34 is field 16 of corner 1, so its index is 16 + 4 + 2 = 22, the
        // third value of that corner.
        index.piece[q / 16][q % 16] = field < 14 ? field : 16 + 4 * corner + (field - 14);
    }
    return index;
}
constexpr SWideVertexIndex kWideVertexIndex = MakeWideVertexIndex();

// Call only on a processor with AVX-512F; WriteVertices ensures this through the stored width.
__attribute__((target("avx512f"))) uint8_t* WritePlainQueueWide(const CNvParticleQueue& queue, uint8_t* out)
{
    __m512i index[5];
    for (int i = 0; i < 5; ++i)
        index[i] = _mm512_loadu_si512(kWideVertexIndex.piece[i]);
    const __m512 corners = _mm512_loadu_ps(&kCorners[0][0]);
    for (const CNvParticleQueue::SBlock& b : queue.Blocks()) {
        const SNvParticle* items = b.chunk->Items();
        for (uint32_t word = 0; word * 64 < b.used; ++word) {
            uint64_t live = b.UsedBits(word) & ~b.deadBits[word];
            const SNvParticle* at = items + word * 64;
            while (live != 0) {
                // The prefetch address may lie beyond the chunk's last slot. That is harmless, as
                // a prefetch is a hint that does not fault and nothing is read through it.
                const SNvParticle* p = &at[__builtin_ctzll(live)];
                // The particles were pushed out of the cache by the last frame's vertices: asked for
                // eight ahead, they arrive while these stores go out.
                _mm_prefetch(reinterpret_cast<const char*>(uintptr_t(p) + 8 * sizeof(SNvParticle)),
                             _MM_HINT_T0);
                // This also loads the two values after the fourteenth, which no index selects.
                const __m512 head = _mm512_loadu_ps(&p->x);
                live &= live - 1;
                float* v = reinterpret_cast<float*>(out);
                _mm512_storeu_ps(v, _mm512_permutex2var_ps(head, index[0], corners));
                _mm512_storeu_ps(v + 16, _mm512_permutex2var_ps(head, index[1], corners));
                _mm512_storeu_ps(v + 32, _mm512_permutex2var_ps(head, index[2], corners));
                _mm512_storeu_ps(v + 48, _mm512_permutex2var_ps(head, index[3], corners));
                // Only the lower eight floats are stored. A full store would run 32 bytes past the
                // particle's vertices, and past the end of the mapped range for the last one.
                _mm512_mask_storeu_ps(v + 64, 0x00FF, _mm512_permutex2var_ps(head, index[4], corners));
                out += 4 * kNvParticleVertexStride;
            }
        }
    }
    return out;
}

// The same pieces 32 bytes at a time, for processors with 256-bit vectors only: nine stores a
// particle. Most pieces are a straight run of the particle's values, read unaligned from it (its
// twenty floats hold every run); the rest blend in the constant corner values. The live particles are
// walked here, as in the 64-byte writer, rather than through the queue's ForEach: a lambda does not
// take on its enclosing function's target, and the vector code inside it would not compile.
__attribute__((target("avx2"))) uint8_t* WritePlainQueueHalfWide(const CNvParticleQueue& queue, uint8_t* out)
{
    const float* c = &kCorners[0][0];
    // The number in k1 to k8 is the 8-float piece of the output each belongs to: k1 ends the first
    // vertex's values at float 14, so its corners sit in lanes 6 and 7.
    const __m256 k1 = _mm256_setr_ps(0, 0, 0, 0, 0, 0, c[0], c[1]);
    const __m256 k2 = _mm256_setr_ps(c[2], c[3], 0, 0, 0, 0, 0, 0);
    const __m256 k4 = _mm256_setr_ps(c[4], c[5], c[6], c[7], 0, 0, 0, 0);
    const __m256 k6 = _mm256_setr_ps(0, 0, c[8], c[9], c[10], c[11], 0, 0);
    const __m256 k8 = _mm256_setr_ps(0, 0, 0, 0, c[12], c[13], c[14], c[15]);
    const __m256i shift2 = _mm256_setr_epi32(0, 0, 0, 1, 2, 3, 4, 5);
    const __m256i last2 = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1);
    static_assert(sizeof(SNvParticle) >= 20 * sizeof(float) && offsetof(SNvParticle, x) == 0,
                  "the unaligned runs read up to the particle's twentieth float");
    for (const CNvParticleQueue::SBlock& b : queue.Blocks()) {
        const SNvParticle* items = b.chunk->Items();
        for (uint32_t word = 0; word * 64 < b.used; ++word) {
            uint64_t live = b.UsedBits(word) & ~b.deadBits[word];
            const SNvParticle* at = items + word * 64;
            while (live != 0) {
                const float* h = &at[__builtin_ctzll(live)].x;
                live &= live - 1;
                const __m256 low = _mm256_loadu_ps(h);
                float* v = reinterpret_cast<float*>(out);
                _mm256_storeu_ps(v, low);
                _mm256_storeu_ps(v + 8, _mm256_blend_ps(_mm256_loadu_ps(h + 8), k1, 0xC0));
                // Piece 2 covers floats 16 to 23: the last two corner values of the first vertex,
                // then the second vertex's first six particle values, moved up two lanes.
                _mm256_storeu_ps(v + 16, _mm256_blend_ps(_mm256_permutevar8x32_ps(low, shift2), k2, 0x03));
                _mm256_storeu_ps(v + 24, _mm256_loadu_ps(h + 6));
                _mm256_storeu_ps(v + 32, _mm256_insertf128_ps(k4, _mm256_castps256_ps128(low), 1));
                _mm256_storeu_ps(v + 40, _mm256_loadu_ps(h + 4));
                // Piece 6 joins two vertices: values 12 and 13, the third corner's four constants,
                // then values 0 and 1 of the fourth vertex. Its load from h + 12 is the one that
                // reaches the twentieth float.
                _mm256_storeu_ps(v + 48,
                                 _mm256_blend_ps(_mm256_blend_ps(_mm256_loadu_ps(h + 12),
                                                                 _mm256_permutevar8x32_ps(low, last2), 0xC0),
                                                 k6, 0x3C));
                _mm256_storeu_ps(v + 56, _mm256_loadu_ps(h + 2));
                _mm256_storeu_ps(v + 64, _mm256_insertf128_ps(k8, _mm_loadu_ps(h + 10), 0));
                out += 4 * kNvParticleVertexStride;
            }
        }
    }
    return out;
}

// The widest stores this processor has for the plain program's vertices, in bits.
int32_t SupportedVertexStoreBits()
{
    __builtin_cpu_init(); // may run before the library's own initialisers
    return __builtin_cpu_supports("avx512f") ? 512 : __builtin_cpu_supports("avx2") ? 256 : 128;
}

// Relaxed access is enough: the value only selects a writer, the plain writers all produce the
// same bytes, and no other data is published through it.
std::atomic<int32_t> g_vertexStoreBits{SupportedVertexStoreBits()};
#endif

} // namespace

// Limits the plain writers to stores of this many bits, never more than the processor supports.
// Each call is measured against the processor and not the previous limit, so a larger value lifts
// an earlier one. Builds without the wide writers ignore it.
void NvLimitParticleVertexStores(int32_t bits)
{
#if defined(NV_PARTICLE_WIDE_VERTICES)
    g_vertexStoreBits.store(std::min(bits, SupportedVertexStoreBits()), std::memory_order_relaxed);
#else
    (void)bits;
#endif
}

// Writes the queues one after another, each oldest first, and returns the number of vertices. The
// buffer must hold four vertices for every live particle. Time matters only for choosing animation
// frames; the other vertices carry birth state alone.
int32_t CNvParticleRenderRecord::WriteVertices(const std::vector<const CNvParticleQueue*>& queues,
                                               int64_t timeMs, uint8_t* out) const
{
    const int32_t stride = Stride();
    const bool rotating = stride == kNvParticleRotationVertexStride;
    const float t = float(double(timeMs) / 1000.0);
    const bool framed = description->hasMultipleFrames;
    const CNvParticleSpriteAtlas* frames = atlas.get();
    uint8_t* at = out;
    for (const auto* queue : queues) {
        if (framed)
            at = rotating ? WriteQueue<true, true>(*queue, frames, t, at)
                          : WriteQueue<true, false>(*queue, frames, t, at);
        else if (rotating)
            at = WriteQueue<false, true>(*queue, frames, t, at);
#if defined(NV_PARTICLE_WIDE_VERTICES)
        else if (const int32_t bits = g_vertexStoreBits.load(std::memory_order_relaxed); bits >= 512)
            at = WritePlainQueueWide(*queue, at);
        else if (bits >= 256)
            at = WritePlainQueueHalfWide(*queue, at);
#endif
        else
            at = WriteQueue<false, false>(*queue, frames, t, at);
    }
    return int32_t((at - out) / stride);
}

// Refills the vertex buffer for one frame. The count is zeroed first, so any early return leaves
// nothing to draw rather than the previous frame's vertices.
void CNvParticleRenderRecord::Fill(const std::vector<const CNvParticleQueue*>& queues, int64_t timeMs)
{
    vertexCount = 0;
    int64_t particles = 0;
    // The buffer is sized from size(), while the writers walk the dead bits, so the two must agree
    // for every queue or the writes would leave the mapped range.
    for (const auto* q : queues)
        particles += int64_t(q->size());
    if (description->sources.isEmpty() || particles == 0)
        return;
    const int64_t bytes = particles * 4 * Stride();
    if (bytes > 2147483647) {
        NvError() << "Vertex buffer too big!";
        return;
    }
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return;
    // The buffer is replaced only when too small and never shrinks here. Sizes are rounded up to
    // 64 KB, so 100,000 bytes take 131,072 and a slowly growing effect does not need a new buffer
    // each frame.
    if (!vertexBuffer || vertexBuffer->ByteSize() < bytes) {
        NvReleaseRef(vertexBuffer);
        const int64_t rounded = (bytes + 65535) / 65536 * 65536;
        vertexBuffer = context->CreateBuffer(ZEB_BUFFER_USAGE_VERTEX, ZEB_BUFFER_UPDATE_DYNAMIC,
                                             int32_t(std::min<int64_t>(rounded, 2147418112)));
        if (!vertexBuffer)
            return;
    }
    void* mapped = context->MapBufferRange(vertexBuffer, 0, int32_t(bytes));
    if (!mapped)
        return;
    vertexCount = WriteVertices(queues, timeMs, static_cast<uint8_t*>(mapped));
    context->UnmapBufferRange(mapped);
}

// Made on first use and kept until ReleaseGpuObjects. Without a current context it returns null
// and a later call tries again.
CZebTexture* CNvParticleRenderRecord::GetColorTable()
{
    if (colorTable)
        return colorTable;
    CZebContext* context = CZebContext::GetCurrent();
    if (!context)
        return nullptr;
    uint8_t bytes[256 * 4];
    std::memset(bytes, 255, sizeof(bytes));
    BuildColorTable(description->colorAnimation.get(), bytes, 256, 255, 255, 255, 255);
    colorTable = context->CreateTexture(ZEB_FORMAT_RGBA8, SZebSize{256, 1}, 1, 0);
    // A texture whose upload failed is released rather than kept, since the early return above
    // would otherwise hand it out on every later call.
    if (colorTable && !context->UploadTextureImage(colorTable, bytes, 256 * 4, 0, 0, 256, 1, 0, 0))
        NvReleaseRef(colorTable);
    return colorTable;
}
