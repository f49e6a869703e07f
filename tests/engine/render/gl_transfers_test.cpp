// Texture uploads and downloads with every kind of pitch, bottom-up downloads, partial clears,
// render-buffer clears and sharing a texture between two threads' contexts.

#include "engine/render/abstraction/zeb_sync_object.h"
#include "engine/render/opengl/zeb_ogl_resources.h"
#include "tests/engine/render/render_test_fixture.h"

#include <cstring>
#include <thread>
#include <vector>

using namespace vantrel::test;

namespace {

// width × height RGBA8 image with a distinct value in every byte position.
std::vector<uint8_t> Pattern(int width, int height, int seed = 0)
{
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 4);
    // Multiplying by 7 alone repeats every 256 bytes, which is exactly one row of a 64 pixel wide
    // RGBA8 image, so swapped rows would go unnoticed. The i / 251 term breaks that: with seed 0,
    // byte 0 is 0 and byte 256 is 1.
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>((i * 7 + seed + i / 251) & 0xFF);
    return p;
}

// Kept at file scope because the lambda that replaces Clear cannot capture.
GLenum g_lastClearMask = 0;
void (*g_realClear)(GLbitfield) = nullptr;

} // namespace

using GlTransfers = RenderContextTest;

struct PitchCase
{
    // Used in failure messages and, with spaces turned into underscores, as the name of the test
    // instance.
    const char* what;
    int32_t pitch; // bytes per row in host memory (negative: bottom-up source)
    // Whether the upload is expected to log the message about a misaligned stride.
    bool warns;
    int32_t rowLength; // expected GL_UNPACK_ROW_LENGTH after the upload (-1: not checked)
};

// GoogleTest finds this overload by the argument's type and prints it for the parameter in place
// of raw bytes.
void PrintTo(const PitchCase& c, std::ostream* os)
{
    *os << c.what << " (pitch " << c.pitch << ")";
}

class GlUploadPitch : public RenderContextTest, public ::testing::WithParamInterface<PitchCase>
{
};

// Places the image in host memory with the given pitch, uploads it, downloads it with a positive
// stride of the same size, and compares row by row. Only the pixel bytes of a row are compared
// with the image; the padding is checked separately.
TEST_P(GlUploadPitch, RoundTripsEveryPitchIdentically)
{
    const PitchCase& c = GetParam();
    const int width = 10, height = 7;
    const int rowBytes = width * 4;
    const int stride = c.pitch < 0 ? -c.pitch : c.pitch;
    // The padding gets a value of its own, so an upload that steps by the wrong stride brings 0xEE
    // into the texture and fails the comparison.
    std::vector<uint8_t> host(static_cast<size_t>(stride) * height, 0xEE);
    const std::vector<uint8_t> image = Pattern(width, height);
    for (int r = 0; r < height; ++r)
        std::memcpy(host.data() + static_cast<size_t>(r) * stride, image.data() + r * rowBytes, rowBytes);
    // A negative pitch starts at the last row and walks up: the uploaded image is upside down.
    const uint8_t* source =
        c.pitch < 0 ? host.data() + static_cast<size_t>(height - 1) * stride : host.data();

    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {width, height}, 1, 0));
    CapturedStderr err;
    ASSERT_TRUE(m_context->UploadTextureImage(texture.get(), source, c.pitch, 0, 0, width, height, 0, 0));
    EXPECT_EQ(err.Take().indexOf("Texture image upload buffer's stride is not properly aligned") != -1,
              c.warns);
    EXPECT_FALSE(texture->IsBottomUp());
    // GL counts row length in pixels, not bytes: a pitch of 48 gives 48 / 4 = 12. A tight pitch of
    // 40 needs no row length and leaves 0.
    if (c.rowLength >= 0) {
        GLint rowLength = -1;
        Ogl()->GL()->GetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
        EXPECT_EQ(rowLength, c.rowLength);
    }

    // Filled with a marker, so that a write into the padding between rows shows up.
    std::vector<uint8_t> back(static_cast<size_t>(stride) * height, 0x11);
    ASSERT_TRUE(
        m_context->DownloadTextureImage(texture.get(), back.data(), stride, 0, 0, width, height, 0, 0));
    for (int r = 0; r < height; ++r) {
        // With a negative pitch the first row uploaded was the last one in host memory, so for
        // height 7 row 0 reads back as image row 6.
        const int expectedRow = c.pitch < 0 ? height - 1 - r : r;
        EXPECT_EQ(0, std::memcmp(back.data() + static_cast<size_t>(r) * stride,
                                 image.data() + expectedRow * rowBytes, rowBytes))
            << "row " << r;
        for (int b = rowBytes; b < stride; ++b)
            ASSERT_EQ(back[static_cast<size_t>(r) * stride + b], 0x11) << "padding is not written";
    }
}

// A row takes 10 * 4 = 40 bytes. The pitch of 42 is not a whole number of 4-byte pixels, so no row
// length can express it; it must warn and still round trip.
INSTANTIATE_TEST_SUITE_P(
    Pitches, GlUploadPitch,
    ::testing::Values(PitchCase{"aligned", 40, false, 0}, PitchCase{"padded", 48, false, 12},
                      PitchCase{"padded to 64", 64, false, 16}, PitchCase{"unaligned", 42, true, 0},
                      PitchCase{"negative", -40, false, 0}, PitchCase{"negative padded", -44, false, 0}),
    [](const ::testing::TestParamInfo<PitchCase>& info) {
        // GoogleTest does not accept spaces in the names of parameterised tests.
        std::string name = info.param.what;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

TEST_F(GlTransfers, PartialUploadAndDownloadOfASubRectangle)
{
    const int w = 32, h = 16;
    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {w, h}, 1, 0));
    std::vector<uint8_t> zeros(w * h * 4, 0);
    // A new texture has undefined contents, so it is zeroed first to make the area around the
    // patch checkable.
    ASSERT_TRUE(m_context->UploadTextureImage(texture.get(), zeros.data(), w * 4, 0, 0, w, h, 0, 0));
    const std::vector<uint8_t> patch = Pattern(5, 3, 9);
    // The patch is packed tightly, 5 * 4 = 20 bytes a row, and covers x 7 to 11 and y 4 to 6.
    ASSERT_TRUE(m_context->UploadTextureImage(texture.get(), patch.data(), 20, 7, 4, 5, 3, 0, 0));
    std::vector<uint8_t> all(w * h * 4);
    ASSERT_TRUE(m_context->DownloadTextureImage(texture.get(), all.data(), w * 4, 0, 0, w, h, 0, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 7 && x < 12 && y >= 4 && y < 7;
            const uint8_t* px = &all[(y * w + x) * 4];
            // Texture coordinates are moved back to the patch: pixel (8, 5) is patch pixel (1, 1),
            // at byte (1 * 5 + 1) * 4 = 24.
            if (inside)
                ASSERT_EQ(0, std::memcmp(px, &patch[((y - 4) * 5 + (x - 7)) * 4], 4)) << x << "," << y;
            else
                ASSERT_EQ(px[0] | px[1] | px[2] | px[3], 0) << x << "," << y;
        }
}

TEST_F(GlTransfers, BottomUpTextureDeliversGLRowOrder)
{
    // Rows of the stored image carry their GL row number; a wrapper marks the same GL texture as
    // bottom-up (as rendered textures are).
    const int w = 64, h = 64;
    std::vector<uint8_t> rows(w * h * 4);
    for (int y = 0; y < h; ++y)
        std::memset(&rows[y * w * 4], y, w * 4);
    ResourcePtr<CZebTexture> stored(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {w, h}, 1, 0));
    ASSERT_TRUE(m_context->UploadTextureImage(stored.get(), rows.data(), w * 4, 0, 0, w, h, 0, 0));
    SZebNativeHandle native = stored->GetNativeHandle();
    // Only the copied handle is changed; the stored texture stays top-down, so one GL texture can
    // be read both ways.
    native.bottomUp = 1;
    ResourcePtr<CZebTexture> rendered(
        m_context->CreateTextureFromNative(native, ZEB_FORMAT_RGBA8, {w, h}, 1, 0));
    ASSERT_TRUE(rendered->IsValid());
    EXPECT_TRUE(rendered->IsBottomUp());
    uint8_t block[4 * 4 * 4];
    // The rectangle is given from the top, so its y of 0 becomes GL row 64 - 0 - 4 = 60. Only the
    // rectangle is moved; its rows are delivered in GL order, not turned over.
    ASSERT_TRUE(m_context->DownloadTextureImage(rendered.get(), block, 16, 0, 0, 4, 4, 0, 0));
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(block[r * 16], 60 + r) << "GL rows 60..63, bottom row of the rectangle first";
    // Releasing the wrapper leaves the wrapped texture alone.
    rendered.reset();
    // The same rectangle read through the top-down texture starts at GL row 0.
    ASSERT_TRUE(m_context->DownloadTextureImage(stored.get(), block, 16, 0, 0, 4, 4, 0, 0));
    EXPECT_EQ(block[0], 0);
    SZebNativeHandle none;
    // An empty handle still yields an object, so callers have to ask IsValid and not just test the
    // pointer.
    ResourcePtr<CZebTexture> refused(m_context->CreateTextureFromNative(none, 0, {w, h}, 1, 0));
    EXPECT_FALSE(refused->IsValid());
}

TEST_F(GlTransfers, PartialClearUsesTheScissorAndWholeClearDoesNot)
{
    const int w = 16, h = 12;
    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {w, h}, 1, 0));
    std::vector<uint8_t> pixels(w * h * 4, 0);
    ASSERT_TRUE(m_context->UploadTextureImage(texture.get(), pixels.data(), w * 4, 0, 0, w, h, 0, 0));
    CountingGlTable counting(Ogl()->GL());
    SZebClearValue red;
    red.color[0] = 1;
    red.color[3] = 1;
    // The rectangle covers x 2 to 5 and y 3 to 7, and needs one scissor call and one clear.
    ASSERT_TRUE(m_context->ClearTexture(texture.get(), red, 2, 3, 4, 5, 0, 0));
    EXPECT_EQ(counting.Count(kGlScissor), 1);
    EXPECT_EQ(counting.Count(kGlClear), 1);
    ASSERT_TRUE(m_context->DownloadTextureImage(texture.get(), pixels.data(), w * 4, 0, 0, w, h, 0, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 8;
            EXPECT_EQ(pixels[(y * w + x) * 4], inside ? 255 : 0) << x << "," << y;
            EXPECT_EQ(pixels[(y * w + x) * 4 + 3], inside ? 255 : 0) << x << "," << y;
        }

    counting.Reset();
    SZebClearValue blue;
    blue.color[2] = 1;
    // A width and height of 0 mean the whole texture. The partial clear left the scissor test on,
    // so it has to be switched off here, or only the old rectangle would turn blue.
    ASSERT_TRUE(m_context->ClearTexture(texture.get(), blue, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(counting.Count(kGlScissor), 0);
    EXPECT_EQ(counting.Count(kGlDisable), 1) << "the scissor test goes off";
    ASSERT_TRUE(m_context->DownloadTextureImage(texture.get(), pixels.data(), w * 4, 0, 0, w, h, 0, 0));
    for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(pixels[i * 4 + 2], 255);
}

TEST_F(GlTransfers, ClearOfABottomUpTextureFlipsTheRectangle)
{
    const int w = 8, h = 8;
    ResourcePtr<CZebTexture> stored(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {w, h}, 1, 0));
    std::vector<uint8_t> pixels(w * h * 4, 0);
    ASSERT_TRUE(m_context->UploadTextureImage(stored.get(), pixels.data(), w * 4, 0, 0, w, h, 0, 0));
    SZebNativeHandle native = stored->GetNativeHandle();
    native.bottomUp = 1;
    ResourcePtr<CZebTexture> rendered(m_context->CreateTextureFromNative(native, 0, {w, h}, 1, 0));
    SZebClearValue white;
    white.color[0] = white.color[1] = white.color[2] = white.color[3] = 1;
    // The top two rows of a bottom-up texture 8 rows high start at GL row 8 - 0 - 2 = 6.
    ASSERT_TRUE(m_context->ClearTexture(rendered.get(), white, 0, 0, w, 2, 0, 0)); // top two rows
    // Read through the top-down texture, so y in the loop is the GL row and no second flip can
    // hide a wrong clear.
    ASSERT_TRUE(m_context->DownloadTextureImage(stored.get(), pixels.data(), w * 4, 0, 0, w, h, 0, 0));
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(pixels[y * w * 4], y >= 6 ? 255 : 0) << "GL row " << y;
}

TEST_F(GlTransfers, PackedDepthStencilClearsInOneCall)
{
    ResourcePtr<CZebRenderBuffer> packed(
        m_context->CreateRenderBuffer(1, ZEB_FORMAT_D24S8, -1, {8, 8}, 1, 0));
    ResourcePtr<CZebRenderBuffer> colour(
        m_context->CreateRenderBuffer(0, ZEB_FORMAT_RGBA8, -1, {8, 8}, 1, 0));
    CountingGlTable counting(Ogl()->GL());
    // The replacement notes the mask and forwards to the saved entry, so the clears still happen.
    g_realClear = counting.Table()->Clear;
    counting.Table()->Clear = [](GLbitfield mask) {
        g_lastClearMask = mask;
        g_realClear(mask);
    };
    SZebClearValue value;
    value.depth = 0.5f;
    value.stencil = 3;
    ASSERT_TRUE(m_context->ClearRenderBuffer(packed.get(), value, 0, 0, 0, 0));
    // Depth and stencil share one buffer here, and both bits must arrive in the same Clear call.
    EXPECT_EQ(g_lastClearMask, GLenum(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT));
    EXPECT_EQ(counting.Count(kGlScissor), 0);
    ASSERT_TRUE(m_context->ClearRenderBuffer(colour.get(), value, 1, 1, 2, 2));
    EXPECT_EQ(g_lastClearMask, GLenum(GL_COLOR_BUFFER_BIT));
    EXPECT_EQ(counting.Count(kGlScissor), 1);
    // The rectangle would end at 7 + 2 = 9 in a buffer 8 wide. It is refused, not clipped.
    EXPECT_FALSE(m_context->ClearRenderBuffer(colour.get(), value, 7, 7, 2, 2));
}

TEST_F(GlTransfers, FloatAndSingleChannelFormatsRoundTrip)
{
    // Values below 0 and above 1 would change if any step clamped or normalised them. The
    // comparison is byte for byte.
    const float in[4 * 4] = {0.f, 0.25f, 0.5f, 1.f,  -2.f, 3.5f, 1e6f, 0.125f,
                             7.f, 8.f,   9.f,  10.f, 11.f, 12.f, 13.f, 14.f};
    ResourcePtr<CZebTexture> f32(m_context->CreateTexture(ZEB_FORMAT_RGBA32F, {2, 2}, 1, 0));
    ASSERT_TRUE(m_context->UploadTextureImage(f32.get(), in, 32, 0, 0, 2, 2, 0, 0));
    float out[16] = {};
    ASSERT_TRUE(m_context->DownloadTextureImage(f32.get(), out, 32, 0, 0, 2, 2, 0, 0));
    EXPECT_EQ(0, std::memcmp(in, out, sizeof in));

    // Rows of three one-byte pixels go up with a pitch of 3 and come down with a pitch of 4, so
    // the second row starts at back[4] and back[3] is padding.
    const uint8_t lum[3 * 2] = {1, 2, 3, 4, 5, 6};
    ResourcePtr<CZebTexture> r8(m_context->CreateTexture(ZEB_FORMAT_R8, {3, 2}, 1, 0));
    ASSERT_TRUE(m_context->UploadTextureImage(r8.get(), lum, 3, 0, 0, 3, 2, 0, 0));
    uint8_t back[8] = {};
    ASSERT_TRUE(m_context->DownloadTextureImage(r8.get(), back, 4, 0, 0, 3, 2, 0, 0));
    EXPECT_EQ(back[0], 1);
    EXPECT_EQ(back[2], 3);
    EXPECT_EQ(back[4], 4);
    EXPECT_EQ(back[6], 6);
}

// The producer uploads and attaches a fence, then a second thread with its own context from the
// same device waits on the fence, wraps the native handle and downloads. The outcome is kept in
// flags that are checked after both threads are done.
TEST(GlSharing, TextureUploadedOnOneThreadReadsBackIdenticallyOnAnother)
{
    VANTREL_REQUIRE_GL();
    std::unique_ptr<CZebDevice, DeviceDeleter> device(CZebDevice::Create(0));
    const int w = 64, h = 32;
    const std::vector<uint8_t> image = Pattern(w, h, 3);
    std::vector<uint8_t> readBack(image.size(), 0);
    // They start false, so a thread that returns early leaves a failure behind.
    bool uploaded = false, downloaded = false, fenced = false, producerReady = false;

    RunOnThreadPumpingEvents([&]() {
        // A GL context is current on one thread at a time, so each thread creates, uses and
        // deletes its own.
        CZebContext* producer = CreateRenderContext(device.get());
        if (!producer || !producer->MakeCurrent())
            return;
        producerReady = true;
        CZebTexture* texture = producer->CreateTexture(ZEB_FORMAT_RGBA8, {w, h}, 1, 0);
        uploaded = producer->UploadTextureImage(texture, image.data(), w * 4, 0, 0, w, h, 0, 0);
        // The fence has to follow the upload, because waiting on it covers only commands issued
        // before it.
        texture->AttachSyncObject();
        fenced = texture->HasSyncObject();
        const SZebNativeHandle native = texture->GetNativeHandle();

        std::thread consumerThread([&]() {
            CZebContext* consumer = CreateRenderContext(device.get());
            if (!consumer || !consumer->MakeCurrent())
                return;
            // The consumer waits on the producer's fence through its own shared context.
            if (texture->WaitSyncObject(ZEB_WAIT_INFINITE) && !texture->HasSyncObject()) {
                CZebTexture* view = consumer->CreateTextureFromNative(native, ZEB_FORMAT_RGBA8, {w, h}, 1, 0);
                downloaded = consumer->DownloadTextureImage(view, readBack.data(), w * 4, 0, 0, w, h, 0, 0);
                // The wrapper belongs to the consumer's context and is released while that context
                // is still current.
                view->Release();
            }
            consumer->DoneCurrent();
            delete consumer;
        });
        // The consumer uses the texture and the handle by reference, so it must have ended before
        // the texture is released and the producer's context goes away.
        consumerThread.join();
        texture->Release();
        producer->DoneCurrent();
        delete producer;
    });
    ASSERT_TRUE(producerReady);
    EXPECT_TRUE(uploaded);
    EXPECT_TRUE(fenced);
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(readBack, image);
}

TEST_F(GlTransfers, ShaderWrittenTextureGetsExactlyOneBarrierBeforeItIsTouched)
{
    if (!Ogl()->HasCap(ZEB_OGL_CAP_COMPUTE))
        GTEST_SKIP() << "no compute shaders on this driver";
    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {4, 4}, 1, 0));
    uint8_t pixels[64] = {};
    CountingGlTable counting(Ogl()->GL());
    Ogl()->MarkIncoherentWrite(texture.get()); // as a compute dispatch that wrote it would
    EXPECT_TRUE(Ogl()->HasIncoherentWrites());
    // The first upload finds the mark, issues the barrier and removes the mark; the second finds
    // none. Two uploads with one barrier show both halves.
    ASSERT_TRUE(m_context->UploadTextureImage(texture.get(), pixels, 16, 0, 0, 4, 4, 0, 0));
    ASSERT_TRUE(m_context->UploadTextureImage(texture.get(), pixels, 16, 0, 0, 4, 4, 0, 0));
    EXPECT_EQ(counting.Count(kGlMemoryBarrier), 1);
    EXPECT_FALSE(Ogl()->IsIncoherentWrite(texture.get()));
    // Marking null must leave the set of pending writes empty.
    Ogl()->MarkIncoherentWrite(nullptr);
    EXPECT_FALSE(Ogl()->HasIncoherentWrites());
}

TEST_F(GlTransfers, PitchShorterThanARowIsRefusedBeforeAnyCopy)
{
    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {10, 4}, 1, 0));
    // Sized for the short pitch: with 40-byte rows at a pitch of 36 the last row would end at 3 *
    // 36 + 40 = 148, past the 144 bytes held here.
    std::vector<uint8_t> small(4 * 36, 0);
    CountingGlTable counting(Ogl()->GL());
    CapturedStderr err;
    // A negative pitch is judged by its size, and 0 is refused too; it does not stand for tightly
    // packed rows.
    for (int32_t pitch : {36, -36, 0}) {
        EXPECT_FALSE(m_context->UploadTextureImage(texture.get(), small.data(), pitch, 0, 0, 10, 4, 0, 0))
            << pitch;
        EXPECT_FALSE(m_context->DownloadTextureImage(texture.get(), small.data(), pitch, 0, 0, 10, 4, 0, 0))
            << pitch;
    }
    EXPECT_EQ(counting.Total(), 0);
    EXPECT_NE(err.Take().indexOf("Texture image pitch 36 is smaller than a row of 40 bytes!"), -1);
}

TEST_F(GlTransfers, TransfersOnAThreadWithoutTheGLContextAreRefused)
{
    ResourcePtr<CZebTexture> texture(m_context->CreateTexture(ZEB_FORMAT_RGBA8, {4, 4}, 1, 0));
    ResourcePtr<CZebRenderBuffer> colour(m_context->CreateRenderBuffer(0, 0, -1, {4, 4}, 1, 0));
    std::vector<uint8_t> pixels(4 * 4 * 4, 0x55);
    SZebClearValue value;
    // They start true, so a false afterwards proves that the call ran and refused.
    bool cleared = true, clearedBuffer = true, uploaded = true, downloaded = true;
    CapturedStderr err;
    {
        // The counter lives only in this block, so the transfers made later on the owner thread
        // are not part of the total.
        CountingGlTable counting(Ogl()->GL());
        std::thread([&]() {
            cleared = m_context->ClearTexture(texture.get(), value, 0, 0, 0, 0, 0, 0);
            clearedBuffer = m_context->ClearRenderBuffer(colour.get(), value, 0, 0, 0, 0);
            uploaded = m_context->UploadTextureImage(texture.get(), pixels.data(), 16, 0, 0, 4, 4, 0, 0);
            downloaded = m_context->DownloadTextureImage(texture.get(), pixels.data(), 16, 0, 0, 4, 4, 0, 0);
        }).join();
        EXPECT_EQ(counting.Total(), 0) << "never a GL call where the GL context is not current";
    }
    err.Take();
    EXPECT_FALSE(cleared);
    EXPECT_FALSE(clearedBuffer);
    EXPECT_FALSE(uploaded);
    EXPECT_FALSE(downloaded);

    // The state cache still tells the truth: a clear on the owner thread really clears.
    ASSERT_TRUE(m_context->UploadTextureImage(texture.get(), pixels.data(), 16, 0, 0, 4, 4, 0, 0));
    value.color[0] = value.color[1] = value.color[2] = value.color[3] = 0.f;
    // Had a refused call changed the cached state on the other thread, this clear could skip a
    // setting GL still needs.
    ASSERT_TRUE(m_context->ClearTexture(texture.get(), value, 0, 0, 0, 0, 0, 0));
    // Filled with 0xFF, so neither an untouched buffer nor the 0x55 pixels just uploaded can pass
    // for the cleared zeros.
    std::vector<uint8_t> back(pixels.size(), 0xFF);
    ASSERT_TRUE(m_context->DownloadTextureImage(texture.get(), back.data(), 16, 0, 0, 4, 4, 0, 0));
    EXPECT_EQ(back, std::vector<uint8_t>(back.size(), 0));
}
