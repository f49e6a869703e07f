// Pictures as effect textures: image files decoded upright and within the largest texture side,
// gray pictures as one-channel textures or through the copier alike, host frames in 8-bit or
// half-float textures, a colour frame with an alpha frame as one premultiplied texture, the
// refusals of mismatched frames, texture wrapping and the blend states of the layer blend modes.

#include "engine/effects/nv_image_textures.h"
#include "engine/render/abstraction/zeb_graphics_pipeline_desc.h"
#include "engine/render/abstraction/zeb_sync_object.h"
#include "tests/engine/effects/test_render_thread.h"
#include "tests/engine/effects/texture_test_support.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QProcess>

#include <cstdio>

using namespace vantrel::test;

namespace {

using CTexturePtr = CNvComPtr<CZebTexture>;

// Top half red, bottom half blue, a green column on the left: any turn or flip shows.
QImage OrientedImage(int w, int h)
{
    // The green column is tested first and so runs through both halves. At 8 × 4, rows 0 and 1 are
    // red and rows 2 and 3 blue, apart from x = 0.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, x == 0 ? qRgb(0, 255, 0) : y < h / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    return image;
}

// 95 is the quality for JPEG, which loses some precision; PNG stays lossless, so tests that
// compare colours closely use PNG.
QString SaveImage(const QImage& image, const char* format, const char* name)
{
    const QString path = MakeTempDir(QStringLiteral("imgtex")) + "/" + name;
    EXPECT_TRUE(image.save(path, format, 95));
    return path;
}

// Reads one channel from tightly packed RGBA values in the range 0 to 1, where w is the row length
// in pixels. For w = 8, channel 2 of pixel (5, 3) is element (3 * 8 + 5) * 4 + 2 = 118.
double At(const std::vector<double>& rgba, int w, int x, int y, int c)
{
    return rgba[size_t((y * w + x) * 4 + c)];
}

} // namespace

TEST(ImageTextures, PngUploadsUprightAtItsOwnSize)
{
    VANTREL_REQUIRE_GL();
    const QString png = SaveImage(OrientedImage(8, 4), "PNG", "oriented.png");
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        // A size with a side <= 0 decodes at full size, as the LUT loader always does.
        for (CTexturePtr texture :
             {CTexturePtr::Adopt(NvLoadImageFileTexture(png, 0, 500, rig.manager.Get())),
              CTexturePtr::Adopt(NvLoadLutImageTexture(png, rig.manager.Get()))}) {
            // A failed ASSERT inside the lambda returns from the lambda only; the test body
            // carries on after OnRenderThread.
            ASSERT_TRUE(texture);
            EXPECT_EQ(texture->Format(), ZEB_FORMAT_RGBA8);
            ASSERT_EQ(texture->Size().width, 8);
            ASSERT_EQ(texture->Size().height, 4);
            const auto rgba = rig.ReadRgba(texture.Get());
            // Three places settle the orientation: a left-right flip would move the green column,
            // a top-bottom flip would swap red and blue. Column 5 keeps clear of the green one.
            EXPECT_NEAR(At(rgba, 8, 0, 0, 1), 1.0, 0.01); // green column on the left
            EXPECT_NEAR(At(rgba, 8, 5, 0, 0), 1.0, 0.01); // red on top
            EXPECT_NEAR(At(rgba, 8, 5, 0, 2), 0.0, 0.01);
            EXPECT_NEAR(At(rgba, 8, 5, 3, 2), 1.0, 0.01); // blue below
            EXPECT_NEAR(At(rgba, 8, 5, 3, 3), 1.0, 0.01);
        }
        // A requested size is covered with the aspect kept.
        CTexturePtr scaled = CTexturePtr::Adopt(NvLoadImageFileTexture(png, 4, 1, rig.manager.Get()));
        ASSERT_TRUE(scaled);
        // Covering 4 × 1 from 8 × 4 needs the larger of the scales 4 / 8 and 1 / 4, so both sides
        // are halved and the height becomes 2 rather than the 1 asked for.
        EXPECT_EQ(scaled->Size().width, 4);
        EXPECT_EQ(scaled->Size().height, 2);
    });
}

TEST(ImageTextures, AnOrientedJpegComesUpright)
{
    VANTREL_REQUIRE_GL();
    // Stored landscape 8 × 4 with "rotate 90": decoded as a 4 × 8 portrait.
    const QString dir = MakeTempDir(QStringLiteral("imgtex"));
    const QString path = dir + "/rotated.jpg";
    QByteArray jpeg;
    {
        // The inner scope destroys the buffer, and so ends all writing to jpeg, before the bytes
        // are used below.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(OrientedImage(8, 4).save(&buffer, "JPEG", 100));
    }
    // The orientation tag is added to the finished file bytes; the stored pixels remain 8 × 4, and
    // only a reader that honours the tag returns swapped sides.
    ASSERT_TRUE(WriteFileBytes(path, JpegWithExifOrientation(jpeg, 6)));
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        CTexturePtr texture = CTexturePtr::Adopt(NvLoadImageFileTexture(path, -1, -1, rig.manager.Get()));
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->Size().width, 4);
        EXPECT_EQ(texture->Size().height, 8);
    });
}

// Qt 5 allocates whatever size a header declares: the size is read first and the decode stays
// within the largest texture side (the texture could not be made otherwise).
TEST(ImageTextures, PicturesAboveTheTextureLimitAreDecodedWithinIt)
{
    VANTREL_REQUIRE_GL();
    int32_t limit = 0;
    // The limit is asked for in a separate call because the pictures below are sized from it.
    // Reading it on the next line relies on OnRenderThread returning only after the lambda has
    // run.
    OnRenderThread([&](CZebContext* context) { limit = context->GetLimit(0); });
    ASSERT_GT(limit, 0);
    // A quarter over the limit: with a limit of 16384 the strip is 20480 wide. Keeping it 8 rows
    // high keeps the picture small in memory.
    const int wide = limit + limit / 4;
    QImage strip(wide, 8, QImage::Format_RGB32);
    strip.fill(qRgb(200, 60, 20));
    const QString jpeg = SaveImage(strip, "JPEG", "wide.jpg");
    // This file is well within the limit; only the size requested for it goes beyond.
    const QString small = SaveImage(OrientedImage(64, 32), "PNG", "small.png");
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        struct SCase
        {
            QString path;
            int32_t requestedWidth, requestedHeight;
        } cases[] = {
            {jpeg, -1, -1},        // full size is too wide
            {jpeg, 100, 8},        // covering 100 × 8 keeps the full width
            {small, 2 * limit, 1}, // covering needs twice the limit across
        };
        for (const SCase& c : cases) {
            SCOPED_TRACE(c.path.toStdString() + " " + std::to_string(c.requestedWidth));
            CTexturePtr texture = CTexturePtr::Adopt(
                NvLoadImageFileTexture(c.path, c.requestedWidth, c.requestedHeight, rig.manager.Get()));
            ASSERT_TRUE(texture);
            // Both sides are checked because the limit holds for height as well: covering 2 *
            // limit × 1 from a 64 × 32 picture would make it limit rows high.
            EXPECT_LE(texture->Size().width, limit);
            EXPECT_LE(texture->Size().height, limit);
            // The lower bound shows the picture is reduced no further than the limit demands; the
            // one pixel of slack is for rounding.
            EXPECT_GE(texture->Size().width, limit - 1);
        }
        CTexturePtr lut = CTexturePtr::Adopt(NvLoadLutImageTexture(jpeg, rig.manager.Get()));
        ASSERT_TRUE(lut);
        EXPECT_EQ(lut->Size().width, limit);
        // The height shrinks in proportion and is truncated: 8 * 16384 / 20480 = 6.4 gives 6. The
        // lower bound of 1 keeps the expected height from reaching zero.
        EXPECT_EQ(lut->Size().height, std::max(1, int(8.0 * limit / wide)));
        const auto rgba = rig.ReadRgba(lut.Get());
        // Sampled in the middle of a single-colour strip, so scaling does not matter; 0.05 is
        // about 13 of 255 levels and leaves room for JPEG loss.
        EXPECT_NEAR(At(rgba, limit, limit / 2, 0, 0), 200 / 255.0, 0.05);
    });
}

TEST(ImageTextures, UnreadableFilesAndMissingManagersGiveNoTexture)
{
    VANTREL_REQUIRE_GL();
    const QString missing = MakeTempDir(QStringLiteral("imgtex")) + "/missing.png";
    const QString text = MakeTempDir(QStringLiteral("imgtex")) + "/not-an-image.png";
    // This file exists and has a picture's extension, so it fails in decoding, whereas the missing
    // one fails on opening. Both must end in the same message with the path.
    ASSERT_TRUE(WriteFileBytes(text, "hello"));
    const QString png = SaveImage(OrientedImage(8, 4), "PNG", "ok.png");
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        for (const QString& path : {missing, text}) {
            CapturedStderr err;
            EXPECT_EQ(NvLoadImageFileTexture(path, -1, -1, rig.manager.Get()), nullptr);
            EXPECT_TRUE(err.Take().contains(("Failed to load image file " + path).toUtf8()));
            EXPECT_EQ(NvLoadLutImageTexture(path, rig.manager.Get()), nullptr);
            EXPECT_TRUE(err.Take().contains(("Failed to load image file " + path).toUtf8()));
        }
        // The file is the readable one here, so the null manager is the only cause left for
        // getting no texture.
        EXPECT_EQ(NvLoadImageFileTexture(png, -1, -1, nullptr), nullptr);
        EXPECT_EQ(NvLoadLutImageTexture(png, nullptr), nullptr);
        EXPECT_EQ(NvUploadQImageToTexture(QImage(), rig.manager.Get()), nullptr);
    });
}

// Run by GrayPicturesLookAlikeWithoutLuminanceTextures under a driver without L8 textures; also
// part of the ordinary run.
TEST(ImageTextures, GrayPicturesLookAlikeThroughEitherRoad)
{
    VANTREL_REQUIRE_GL();
    // The largest value is 5 * 40 + 2 * 10 = 220, so nothing wraps. Qt pads each line to a
    // multiple of 4 bytes, so these 6-pixel rows are 8 bytes apart, and the upload below has to be
    // given bytesPerLine rather than the width.
    QImage gray(6, 3, QImage::Format_Grayscale8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            gray.scanLine(y)[x] = uchar(x * 40 + y * 10);
    OnRenderThread([&](CZebContext* context) {
        STextureRig rig(context);
        // Which format is right depends on the driver, so the expectations on direct and fromFrame
        // follow this flag, while the forced copy must be RGBA8 either way.
        const bool l8 = context->GetTextureFormatCaps(ZEB_FORMAT_L8);
        // GrayPicturesLookAlikeWithoutLuminanceTextures looks for this exact text in the child's
        // output; change the two together.
        std::printf("gray caps: l8=%d\n", l8 ? 1 : 0);
        CTexturePtr direct = CTexturePtr::Adopt(NvUploadQImageToTexture(gray, rig.manager.Get()));
        ASSERT_TRUE(direct);
        EXPECT_EQ(direct->Format(), l8 ? ZEB_FORMAT_L8 : ZEB_FORMAT_RGBA8);
        // The road a context without L8 takes, forced.
        CTexturePtr copied = CTexturePtr::Adopt(NvUploadGrayImageToTexture(
            gray.constBits(), gray.bytesPerLine(), 6, 3, 0, context, rig.manager.Get()));
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->Format(), ZEB_FORMAT_RGBA8);
        // A GRAY8 host frame takes the same decision.
        auto frame =
            rig.HostFrame(NV_PIXFMT_GRAY8, 6, 3, 1, [](int x, int y, int) { return x * 40 + y * 10; });
        CTexturePtr fromFrame =
            CTexturePtr::Adopt(NvUploadVideoFrameToTexture(frame.Get(), rig.manager.Get()));
        ASSERT_TRUE(fromFrame);
        EXPECT_EQ(fromFrame->Format(), l8 ? ZEB_FORMAT_L8 : ZEB_FORMAT_RGBA8);

        // All three textures must read back alike: the gray level in red, green and blue, and full
        // alpha. The source pixel (2, 1) is 2 * 40 + 10 = 90 in each of them.
        for (CZebTexture* t : {direct.Get(), copied.Get(), fromFrame.Get()}) {
            const auto rgba = rig.ReadRgba(t);
            // Checked before At indexes into the vector, which does no bounds check of its own.
            ASSERT_EQ(rgba.size(), size_t(6 * 3 * 4));
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 6; ++x) {
                    for (int c = 0; c < 3; ++c)
                        ASSERT_NEAR(At(rgba, 6, x, y, c) * 255, x * 40 + y * 10, 1.5) << x << "," << y;
                    ASSERT_NEAR(At(rgba, 6, x, y, 3), 1.0, 0.01);
                }
        }
    });
}

// Starts this same test program again for one test only, because the GL version override has to be
// in the environment before a process sets up its driver and cannot be applied to the contexts of
// the running one.
TEST(ImageTextures, GrayPicturesLookAlikeWithoutLuminanceTextures)
{
    VANTREL_REQUIRE_GL();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // GL 2.1 has no swizzled one-channel textures.
    env.insert("MESA_GL_VERSION_OVERRIDE", "2.1");
    child.setProcessEnvironment(env);
    // Joins the child's standard output and error, so the caps line, the test results and any
    // driver messages can all be searched and shown from one buffer.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The filter names the test as text, so renaming that test means changing this string too.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ImageTextures.GrayPicturesLookAlikeThroughEitherRoad"});
    // The wait is in milliseconds: five minutes at most.
    ASSERT_TRUE(child.waitForFinished(300000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.right(4000).constData();
    // Shows that the override took effect. On a driver that ignores it the child would also exit
    // with 0, but with l8=1, having tested nothing new.
    EXPECT_TRUE(output.contains("gray caps: l8=0")) << output.left(2000).constData();
    // A filter that matches no test and a test that is skipped both exit with 0 as well; only this
    // line shows that the one test ran and passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.right(2000).constData();
}

TEST(ImageTextures, HostFramesGoUpInEightBitOrHalfFloat)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        STextureRig rig(context);
        // Without half-float support the second round of the loop is skipped, and the 8-bit round
        // still counts.
        const bool halfFloat = context->IsFeatureSupported(3);
        // Premultiplied RGBA, top rows brighter than bottom ones, turned a quarter for display: the
        // pixels go up as stored.
        auto frame = rig.HostFrame(
            NV_PIXFMT_RGBA, 8, 4, 4, [](int, int y, int c) { return c == 3  ? 255
                                                                    : y < 2 ? 200
                                                                            : 40; }, 1);
        for (const bool half : {false, true}) {
            if (half && !halfFloat)
                continue;
            SCOPED_TRACE(half);
            // The same frame serves both rounds, so the property is written each time, false
            // included, and the upload has to follow its current value.
            frame->SetProperty(NV_FRAME_PROPERTY_UPLOAD_HALF_FLOAT, CNvVariant(half));
            CTexturePtr texture =
                CTexturePtr::Adopt(NvUploadVideoFrameToTexture(frame.Get(), rig.manager.Get()));
            ASSERT_TRUE(texture);
            EXPECT_EQ(texture->Format(), half ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8);
            // The frame carries a quarter turn, yet the width stays 8 instead of becoming 4, as
            // the turn is not applied to the pixels.
            EXPECT_EQ(texture->Size().width, 8);
            const auto rgba = rig.ReadRgba(texture.Get());
            // Row 0 holds 200 and row 3 holds 40, so a vertical flip would swap the two readings.
            EXPECT_NEAR(At(rgba, 8, 3, 0, 0), 200 / 255.0, 0.01);
            EXPECT_NEAR(At(rgba, 8, 3, 3, 0), 40 / 255.0, 0.01);
        }
        // Frames already on the GPU and missing arguments give nothing.
        CNvComPtr<INvVideoFrame> gpuFrame;
        const SNvImagePosition pos = {8, 4, 0, 0};
        const SNvRational one = {1, 1};
        ASSERT_EQ(rig.gpu->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &one, &one, 0,
                                              gpuFrame.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        EXPECT_EQ(NvUploadVideoFrameToTexture(gpuFrame.Get(), rig.manager.Get()), nullptr);
        EXPECT_EQ(NvUploadVideoFrameToTexture(nullptr, rig.manager.Get()), nullptr);
        EXPECT_EQ(NvUploadVideoFrameToTexture(frame.Get(), nullptr), nullptr);

        // Waiting on a GPU frame consumes the fence of its texture; host frames have none.
        NvAttachSyncObjectToFrame(gpuFrame.Get());
        // Asserted first, so that the missing fence after the wait is known to be the work of the
        // wait.
        ASSERT_TRUE(gpuFrame->GetTexture()->HasSyncObject());
        NvWaitVideoFrameSync(gpuFrame.Get());
        EXPECT_FALSE(gpuFrame->GetTexture()->HasSyncObject());
        NvWaitVideoFrameSync(gpuFrame.Get()); // nothing pending: returns at once
        NvWaitVideoFrameSync(frame.Get());
        NvWaitVideoFrameSync(nullptr);
    });
}

// The alpha frame's luma becomes the alpha and the colour is premultiplied by it.
TEST(ImageTextures, ColourAndAlphaFramesGivePremultipliedRgba)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        STextureRig rig(context);
        // The width of 16 lets the alpha x * 17 cover the whole range, from 0 at x = 0 to 255 at x
        // = 15.
        const int w = 16, h = 8;
        auto colour = rig.HostFrame(NV_PIXFMT_RGBA, w, h, 4, [](int, int, int c) {
            // Three different colour values make a swap of channels visible.
            const int v[4] = {200, 100, 50, 255};
            return v[c];
        });
        // Alpha grows along x and is zero in the top row: orientation shows.
        auto alphaOf = [](int x, int y) { return y == 0 ? 0 : x * 17; };
        auto alpha =
            rig.HostFrame(NV_PIXFMT_GRAY8, w, h, 1, [&](int x, int y, int) { return alphaOf(x, y); });
        for (const bool half : {false, true}) {
            if (half && !context->IsFeatureSupported(3))
                continue;
            SCOPED_TRACE(half);
            // Only the colour frame gets the property; it alone decides the format of the combined
            // texture.
            colour->SetProperty(NV_FRAME_PROPERTY_UPLOAD_HALF_FLOAT, CNvVariant(half));
            CTexturePtr texture = CTexturePtr::Adopt(
                NvUploadVideoFrameWithAlphaToTexture(colour.Get(), alpha.Get(), rig.manager.Get()));
            ASSERT_TRUE(texture);
            EXPECT_EQ(texture->Format(), half ? ZEB_FORMAT_RGBA16F : ZEB_FORMAT_RGBA8);
            EXPECT_EQ(texture->Size().width, w);
            EXPECT_EQ(texture->Size().height, h);
            const auto rgba = rig.ReadRgba(texture.Get());
            // Two levels of slack, as alpha and the premultiplied colour are each rounded to 8
            // bits on the way.
            const double tolerance = 2.0 / 255;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // For x = 5 below the top row, alpha is 85 / 255 = 0.333, and red must read
                    // 200 * 0.333 / 255 = 0.261. In the top row alpha is 0, so the colour must be
                    // 0 too.
                    const double a = alphaOf(x, y) / 255.0;
                    ASSERT_NEAR(At(rgba, w, x, y, 3), a, tolerance) << x << "," << y;
                    ASSERT_NEAR(At(rgba, w, x, y, 0), a * 200 / 255.0, tolerance) << x << "," << y;
                    ASSERT_NEAR(At(rgba, w, x, y, 1), a * 100 / 255.0, tolerance) << x << "," << y;
                    ASSERT_NEAR(At(rgba, w, x, y, 2), a * 50 / 255.0, tolerance) << x << "," << y;
                }
        }
    });
}

TEST(ImageTextures, MismatchedColourAndAlphaFramesGiveNoTexture)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        STextureRig rig(context);
        // All host frames have the same contents, so a refusal can only come from their size,
        // rotation or absence.
        auto fill = [](int, int, int) { return 128; };
        auto colour = rig.HostFrame(NV_PIXFMT_RGBA, 640, 360, 4, fill);
        auto shortAlpha = rig.HostFrame(NV_PIXFMT_GRAY8, 640, 352, 1, fill);
        // The last argument gives this frame a rotation; its stored size still equals that of the
        // colour frame.
        auto turnedAlpha = rig.HostFrame(NV_PIXFMT_GRAY8, 640, 360, 1, fill, 1);
        auto goodAlpha = rig.HostFrame(NV_PIXFMT_GRAY8, 640, 360, 1, fill);
        CNvComPtr<INvVideoFrame> gpuFrame;
        const SNvImagePosition pos = {640, 360, 0, 0};
        const SNvRational one = {1, 1};
        ASSERT_EQ(rig.gpu->AllocateVideoFrame(NV_PIXFMT_GPU_RGBA8, &pos, &one, &one, 0,
                                              gpuFrame.ReleaseAndGetAddressOf()),
                  NV_NOERROR);
        // Every case spoils one thing and leaves the other frame usable, so each refusal is tested
        // by itself.
        struct SCase
        {
            const char* what;
            INvVideoFrame* colour;
            INvVideoFrame* alpha;
        } cases[] = {
            {"heights differ", colour.Get(), shortAlpha.Get()},
            {"rotations differ", colour.Get(), turnedAlpha.Get()},
            {"alpha on the GPU", colour.Get(), gpuFrame.Get()},
            {"colour on the GPU", gpuFrame.Get(), goodAlpha.Get()},
            {"no alpha", colour.Get(), nullptr},
            {"no colour", nullptr, goodAlpha.Get()},
        };
        for (const SCase& c : cases)
            EXPECT_EQ(NvUploadVideoFrameWithAlphaToTexture(c.colour, c.alpha, rig.manager.Get()), nullptr)
                << c.what;
        EXPECT_EQ(NvUploadVideoFrameWithAlphaToTexture(colour.Get(), goodAlpha.Get(), nullptr), nullptr);
        // The counterpart to the refusals: the same colour frame with a matching alpha works, so
        // the cases above did not fail for some general reason.
        CTexturePtr good = CTexturePtr::Adopt(
            NvUploadVideoFrameWithAlphaToTexture(colour.Get(), goodAlpha.Get(), rig.manager.Get()));
        EXPECT_TRUE(good);
    });
}

TEST(ImageTextures, TexturesWrapAsGpuFramesOfTheirWidth)
{
    VANTREL_REQUIRE_GL();
    OnRenderThread([](CZebContext* context) {
        struct SCase
        {
            // The frame's pixel format need not mirror the texture's: a one-channel L8 texture is
            // wrapped as an RGBA8 frame, while the depth format D16 gives no frame.
            int32_t format;
            int32_t pixelFormat; // NV_PIXFMT_NONE: no frame
        } cases[] = {
            {ZEB_FORMAT_RGBA8, NV_PIXFMT_GPU_RGBA8},
            {ZEB_FORMAT_L8, NV_PIXFMT_GPU_RGBA8},
            {ZEB_FORMAT_RGBA16F, NV_PIXFMT_GPU_RGBA16F},
            {ZEB_FORMAT_D16, NV_PIXFMT_NONE},
        };
        for (const SCase& c : cases) {
            SCOPED_TRACE(c.format);
            // Formats the driver cannot create are passed over, so the cases that really run vary
            // by machine.
            if (!context->GetTextureFormatCaps(c.format))
                continue;
            CTexturePtr texture = CTexturePtr::Adopt(context->CreateTexture(c.format, SZebSize{12, 6}, 1, 0));
            ASSERT_TRUE(texture);
            // A bogus non-null pointer, so a call that fails to write the output is noticed. It
            // must be overwritten even when no frame is made, since Adopt would otherwise take
            // ownership of address 0x10.
            INvVideoFrame* out = reinterpret_cast<INvVideoFrame*>(uintptr_t(0x10));
            NvWrapTextureAsVideoFrame(texture.Get(), {3, 2}, &out);
            CNvComPtr<INvVideoFrame> frame = CNvComPtr<INvVideoFrame>::Adopt(out);
            if (c.pixelFormat == NV_PIXFMT_NONE) {
                EXPECT_FALSE(frame);
                continue;
            }
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->GetPixelFormat(), c.pixelFormat);
            EXPECT_EQ(frame->GetMemoryLocation(), NV_MEMORY_LOCATION_GPU);
            // The frame refers to the very texture passed in, not to a copy.
            EXPECT_EQ(frame->GetTexture(), texture.Get());
            SNvImagePosition pos;
            frame->GetImagePosition(&pos);
            EXPECT_EQ(pos, (SNvImagePosition{12, 6, 0, 0}));
            // Starts from a ratio that is not valid, so a getter that writes nothing cannot pass
            // the comparison with 3 / 2.
            SNvRational par = {0, 0};
            frame->GetPixelAspectRatio(&par);
            EXPECT_TRUE(NvIsRationalEqual(par, {3, 2}));
            SNvVideoFramePlanes planes;
            // For a GPU frame GetPlanes succeeds but hands out a null plane pointer: success alone
            // does not mean there are pixels to read.
            EXPECT_EQ(frame->GetPlanes(&planes), NV_NOERROR);
            EXPECT_EQ(planes.planes[0], nullptr);
            EXPECT_EQ(frame->GetPlanes(nullptr), NV_E_NULL_POINTER);
        }
        INvVideoFrame* out = reinterpret_cast<INvVideoFrame*>(uintptr_t(0x10));
        // A null texture must clear the output as well, not leave the bogus pointer for the caller
        // to use.
        NvWrapTextureAsVideoFrame(nullptr, {1, 1}, &out);
        EXPECT_EQ(out, nullptr);
    });
}

TEST(ImageTextures, BlendStatesOfTheLayerBlendModes)
{
    constexpr int32_t One = 1, OneMinusSrcColor = 3, DstColor = 4, OneMinusDstColor = 5, OneMinusSrcAlpha = 7;
    constexpr int32_t Add = 0, ReverseSubtract = 2;
    struct SCase
    {
        // Modes 0, 7 and -1 expect blending to be off, yet still with the factors of mode 1, so
        // the state is fully defined even for modes outside 1 to 6.
        int32_t mode;
        bool enabled;
        int32_t srcColor, dstColor, colorOp;
    } cases[] = {
        {0, false, One, OneMinusSrcAlpha, Add},
        {1, true, One, OneMinusSrcAlpha, Add},
        {2, true, DstColor, OneMinusSrcAlpha, Add},
        {3, true, One, One, ReverseSubtract},
        {4, true, One, OneMinusSrcColor, Add},
        {5, true, One, One, Add},
        {6, true, OneMinusDstColor, OneMinusSrcColor, Add},
        {7, false, One, OneMinusSrcAlpha, Add},
        {-1, false, One, OneMinusSrcAlpha, Add},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.mode);
        SZebBlendState state;
        state.enabled = !c.enabled; // every field is written
        // 9 differs from all the values expected below, so an alpha field left untouched is
        // caught.
        state.srcAlpha = state.dstAlpha = state.alphaOp = 9;
        NvBlendStateForBlendMode(c.mode, &state);
        EXPECT_EQ(state.enabled, c.enabled);
        // The colour result is source * srcColor combined with destination * dstColor. For mode 4,
        // source and destination of 0.5 give 0.5 + 0.5 * (1 - 0.5) = 0.75; in mode 3 the reversed
        // subtraction takes the source away from the destination.
        EXPECT_EQ(state.srcColor, c.srcColor);
        EXPECT_EQ(state.dstColor, c.dstColor);
        EXPECT_EQ(state.colorOp, c.colorOp);
        // Alpha is the same for every mode: the colours may mix differently, but coverage always
        // adds up as in plain layering. Half over half gives 0.5 + 0.5 * (1 - 0.5) = 0.75.
        EXPECT_EQ(state.srcAlpha, One);
        EXPECT_EQ(state.dstAlpha, OneMinusSrcAlpha);
        EXPECT_EQ(state.alphaOp, Add);
    }
    // There is nothing to compare here: the call passes by returning without writing through the
    // null pointer.
    NvBlendStateForBlendMode(1, nullptr);
}
