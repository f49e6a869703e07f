// Still images as engine frames and the canvas image: the pixel format each QImage format becomes
// (and the "non-premul" property), the frame's plane being the image's own pixels (never a detached
// copy), and the canvas's painter, transform, fill and border writing.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/images/nv_canvas_image.h"
#include "engine/media/images/nv_qimage_video_frame.h"
#include "tests/support/capture_stderr.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTransform>

namespace {

// Nothing here reports a failure: it shows only as an empty pointer, so the tests assert on the
// frame before they use it. The default rotation of 0 is for tests that do not look at it.
CNvComPtr<INvVideoFrame> FrameOf(const QImage& image, int32_t rotation = 0)
{
    CNvComPtr<INvVideoFrame> frame;
    NvCreateVideoFrameFromImage(image, rotation, frame.ReleaseAndGetAddressOf());
    return frame;
}

// The colour follows the position, so a shifted row or column shows up: x * 40 and y * 60 wrap at
// 256, which makes pixel (1, 1) red 40, green 60, blue 90. The alpha of 200 is neither 0 nor 255,
// so straight and premultiplied storage give different bytes.
QImage Filled(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    // A new QImage holds uninitialised memory, so the buffer gets defined contents before single
    // pixels are set.
    image.fill(Qt::transparent);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(x * 40 % 256, y * 60 % 256, 90, 200));
    }
    return image;
}

// One row of the format table: the QImage format that goes in and what the engine frame must say
// about it.
struct FormatCase
{
    QImage::Format format;
    int32_t pixelFormat;
    // When false, the property has to be absent, not merely false; the test checks IsValid() in
    // that case.
    bool nonPremultiplied;
    // True where the frame's plane is expected to hold an RGBA premultiplied conversion instead of
    // the image's own memory.
    bool converted;
};

class ImagesQImageFrameFormat : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(ImagesQImageFrameFormat, ChoosesPixelFormatAndSharesPixels)
{
    const FormatCase& c = GetParam();
    // The image is const so that reading it cannot detach it; a non-const bits() call would give
    // it a new buffer and spoil the pointer comparison below.
    const QImage image = Filled(5, 3, c.format);
    // Rotation 3 differs from the helper's default, so a frame that dropped the argument would be
    // noticed.
    CNvComPtr<INvVideoFrame> frame = FrameOf(image, 3);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetPixelFormat(), c.pixelFormat);
    EXPECT_EQ(frame->GetMemoryLocation(), NV_MEMORY_LOCATION_HOST);
    EXPECT_EQ(frame->GetDisplayRotation(), 3);
    EXPECT_EQ(frame->GetTexture(), nullptr);
    SNvImagePosition position{};
    ASSERT_EQ(frame->GetImagePosition(&position), NV_NOERROR);
    EXPECT_EQ(position, (SNvImagePosition{5, 3, 0, 0}));
    SNvRational ratio{};
    frame->GetPixelAspectRatio(&ratio);
    EXPECT_EQ(ratio.num, 1);
    EXPECT_EQ(ratio.den, 1);
    const CNvVariant property = frame->GetProperty(NV_FRAME_PROPERTY_NON_PREMUL);
    if (c.nonPremultiplied)
        EXPECT_TRUE(property.ToBool());
    else
        EXPECT_FALSE(property.IsValid());

    SNvVideoFramePlanes planes{};
    ASSERT_EQ(frame->GetPlanes(&planes), NV_NOERROR);
    // The formats in the table are all packed into a single plane, so the other three entries must
    // be cleared, pitch included.
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(planes.planes[i], nullptr);
        EXPECT_EQ(planes.pitches[i], 0);
    }
    if (c.converted) {
        // Five pixels of 4 bytes make rows of 20 bytes, already a multiple of four. There is no
        // padding, so memcmp over all 60 bytes compares pixels only.
        const QImage expected = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
        ASSERT_EQ(planes.pitches[0], expected.bytesPerLine());
        EXPECT_EQ(std::memcmp(planes.planes[0], expected.constBits(), size_t(expected.sizeInBytes())), 0);
    } else {
        // The frame shows the image's own pixels: no copy, and the image was not detached.
        EXPECT_EQ(planes.planes[0], image.constBits());
        EXPECT_EQ(planes.pitches[0], image.bytesPerLine());
        // isDetached() is true only for a sole owner. False therefore shows that the frame holds
        // its own reference to the pixel data, which keeps the plane valid after the caller's
        // image is gone.
        EXPECT_FALSE(image.isDetached());
    }
}

// Qt's RGB32 and ARGB32 formats are native 32-bit words whose bytes lie B, G, R, A on a
// little-endian machine, hence NV_PIXFMT_BGRA. The RGBA8888 family is defined by byte order
// instead. RGB888 and Indexed8 are the rows that need a conversion.
INSTANTIATE_TEST_SUITE_P(
    Table, ImagesQImageFrameFormat,
    ::testing::Values(FormatCase{QImage::Format_RGB32, NV_PIXFMT_BGRA, false, false},
                      FormatCase{QImage::Format_ARGB32_Premultiplied, NV_PIXFMT_BGRA, false, false},
                      FormatCase{QImage::Format_ARGB32, NV_PIXFMT_BGRA, true, false},
                      FormatCase{QImage::Format_RGBX8888, NV_PIXFMT_RGBA, false, false},
                      FormatCase{QImage::Format_RGBA8888_Premultiplied, NV_PIXFMT_RGBA, false, false},
                      FormatCase{QImage::Format_RGBA8888, NV_PIXFMT_RGBA, true, false},
                      FormatCase{QImage::Format_Grayscale8, NV_PIXFMT_GRAY8, true, false},
                      FormatCase{QImage::Format_RGB888, NV_PIXFMT_RGBA, false, true},
                      FormatCase{QImage::Format_Indexed8, NV_PIXFMT_RGBA, false, true}));

TEST(ImagesQImageFrame, FrameKeepsItsPixelsWhenTheImageChanges)
{
    QImage image = Filled(4, 4, QImage::Format_ARGB32);
    // Read before the frame exists, so the comparison at the end does not depend on anything the
    // frame did.
    const QRgb before = image.pixel(1, 1);
    CNvComPtr<INvVideoFrame> frame = FrameOf(image);
    ASSERT_TRUE(frame);
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    // The caller writes to its image: its copy detaches, the frame's pixels stay as they were.
    image.setPixel(1, 1, qRgba(1, 2, 3, 4));
    // The write has to move the caller's image to a new buffer, which happens only because the
    // frame still shares the old one.
    EXPECT_NE(image.constBits(), planes.planes[0]);
    // Format_ARGB32 stores QRgb words, so a row can be read as such. Adding one pitch, 16 bytes
    // for four pixels, leads to row 1.
    const auto* row = reinterpret_cast<const QRgb*>(planes.planes[0] + planes.pitches[0]);
    EXPECT_EQ(row[1], before);
}

// The width of 5 is not a multiple of four, so a pitch taken from the width would be 5 and would
// skew the second row.
TEST(ImagesQImageFrame, GrayscalePitchIsTheImageRowBytes)
{
    const QImage image = Filled(5, 2, QImage::Format_Grayscale8);
    CNvComPtr<INvVideoFrame> frame = FrameOf(image);
    ASSERT_TRUE(frame);
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    EXPECT_EQ(planes.pitches[0], 8); // 5 bytes padded to a multiple of 4
}

TEST(ImagesQImageFrame, NoFrameForNullImageOrNullOut)
{
    vantrel::test::CapturedStderr err;
    // A pointer that is not null to begin with proves that the call itself clears the output when
    // it makes no frame. It is compared and not dereferenced.
    INvVideoFrame* frame = reinterpret_cast<INvVideoFrame*>(0x1);
    NvCreateVideoFrameFromImage(QImage(), 0, &frame);
    EXPECT_EQ(frame, nullptr);
    NvCreateQImageVideoFrame(Filled(2, 2, QImage::Format_RGB32), 0, nullptr);
    // The capture spans both calls above, so neither a null image nor a null output may write this
    // message.
    EXPECT_FALSE(err.Take().contains("Invalid QImage!"));

    CNvComPtr<INvVideoFrame> made = FrameOf(Filled(2, 2, QImage::Format_RGB32));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->GetPlanes(nullptr), NV_E_NULL_POINTER);
}

// ---------------------------------------------------------------------------------------------------

TEST(ImagesCanvas, CreateAndEmptyCanvas)
{
    // One zero side is enough to make the canvas null, the same state as a default-constructed
    // one.
    const CNvCanvasImage empty = CNvCanvasImage::Create(0, 10);
    EXPECT_TRUE(empty.IsNull());
    EXPECT_TRUE(CNvCanvasImage().IsNull());
    CNvComPtr<INvVideoFrame> frame;
    empty.ToVideoFrame(frame.ReleaseAndGetAddressOf());
    EXPECT_FALSE(frame);
    EXPECT_TRUE(NvGetImageOfImageRecord(empty).isNull());
    // A copy of an empty canvas stays empty, so opening a painter and setting a transform must
    // both report failure.
    CNvCanvasImage copy = empty;
    EXPECT_FALSE(copy.GetPainter());
    EXPECT_FALSE(copy.Transform(0, 0, 1, 1));

    CNvCanvasImage canvas = CNvCanvasImage::Create(6, 4);
    ASSERT_FALSE(canvas.IsNull());
    EXPECT_EQ(canvas.Kind(), CNvCanvasImage::PremultipliedRgba);
    EXPECT_EQ(canvas.Image().format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(canvas.Image().size(), QSize(6, 4));
    const float white[4] = {1, 1, 1, 1};
    canvas.Fill(white);
    canvas.ToVideoFrame(frame.ReleaseAndGetAddressOf());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetPixelFormat(), NV_PIXFMT_RGBA);
    // Pixel (5, 3) is the last one of a 6 x 4 image, so this also shows that Fill() reached the
    // far corner.
    EXPECT_EQ(NvGetImageOfImageRecord(canvas).pixel(5, 3), qRgba(255, 255, 255, 255));
}

// The rectangle of 20 x 10 at (10, 5) is stretched by 40 / 20 = 2 and 20 / 10 = 2 after its corner
// moves to the origin: (30, 15) becomes ((30 - 10) * 2, (15 - 5) * 2) = (40, 20).
TEST(ImagesCanvas, TransformMakesTheRectangleCoverTheImage)
{
    CNvCanvasImage canvas = CNvCanvasImage::Create(40, 20);
    ASSERT_TRUE(canvas.Transform(10, 5, 20, 10));
    ASSERT_NE(canvas.Painter(), nullptr);
    const QTransform t = canvas.Painter()->worldTransform();
    EXPECT_EQ(t.map(QPointF(10, 5)), QPointF(0, 0));
    EXPECT_EQ(t.map(QPointF(30, 15)), QPointF(40, 20));
    // Replaced, not combined.
    ASSERT_TRUE(canvas.Transform(0, 0, 40, 20));
    // A rectangle equal to the image needs no change. Had the new transform been combined with the
    // earlier one, the factor of 2 would remain.
    EXPECT_TRUE(canvas.Painter()->worldTransform().isIdentity());
}

TEST(ImagesCanvas, CopiesSharePixelsButNotThePainter)
{
    CNvCanvasImage canvas = CNvCanvasImage::Create(4, 4);
    ASSERT_TRUE(canvas.GetPainter());
    CNvCanvasImage copy(canvas);
    EXPECT_EQ(copy.Painter(), nullptr);
    EXPECT_EQ(copy.Kind(), canvas.Kind());
    CNvCanvasImage assigned = CNvCanvasImage::Create(2, 2);
    // The target starts with an open painter and another size, so the assignment has to drop the
    // painter as well as replace the pixels.
    ASSERT_TRUE(assigned.GetPainter());
    canvas.Painter()->end();
    assigned = canvas;
    EXPECT_EQ(assigned.Painter(), nullptr);
    EXPECT_EQ(assigned.Image().size(), QSize(4, 4));
}

TEST(ImagesCanvas, FramesKeepTheirPixelsWhileThePainterDrawsOn)
{
    CNvCanvasImage canvas = CNvCanvasImage::Create(4, 4);
    const float red[4] = {1, 0, 0, 1};
    canvas.Fill(red);
    // The painter is opened before the frame is taken. It draws into the memory it got at that
    // moment, without detaching again, so a frame that merely shared this buffer would turn blue
    // later.
    ASSERT_TRUE(canvas.GetPainter());
    CNvComPtr<INvVideoFrame> frame;
    canvas.ToVideoFrame(frame.ReleaseAndGetAddressOf());
    ASSERT_TRUE(frame);
    const QImage copy = NvGetImageOfImageRecord(canvas);
    // The open painter draws on: what was handed out before must not change.
    canvas.Painter()->fillRect(QRect(0, 0, 4, 4), QColor(0, 0, 255));
    canvas.Painter()->end();
    EXPECT_EQ(canvas.Image().pixel(1, 1), qRgb(0, 0, 255));
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    // Bytes 4 to 7 are pixel (1, 0) in R, G, B, A order: red is still 255 and blue still 0.
    EXPECT_EQ(planes.planes[0][4 * 1 + 0], 255);
    EXPECT_EQ(planes.planes[0][4 * 1 + 2], 0);
    EXPECT_EQ(copy.pixel(1, 1), qRgb(255, 0, 0));
}

struct BorderCase
{
    int width;
    int height;
    QImage::Format format;
    // Red, green, blue and alpha as straight values, nominally 0 to 1; the expected bytes are what
    // is stored, so they depend on the format.
    float colour[4];
    uint8_t expected[4];
};

class ImagesCanvasBorder : public ::testing::TestWithParam<BorderCase>
{
};

TEST_P(ImagesCanvasBorder, WritesOutermostRowsAndColumns)
{
    const BorderCase& c = GetParam();
    CNvCanvasImage canvas = CNvCanvasImage::Create(c.width, c.height);
    // Create() gives premultiplied RGBA, so the image is swapped for one of the format under test.
    canvas.MutableImage() = canvas.Image().convertToFormat(c.format);
    canvas.MutableImage().fill(0);
    // A deep copy: FillBorder() writes pixels in place, and the reference must not change with
    // them.
    const QImage before = canvas.Image().copy();
    canvas.FillBorder(c.colour);
    const QImage& image = canvas.Image();
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            // Sizes of 1 x 1 and 2 x 2 are all border. A 4 x 3 image keeps two inner pixels, x = 1
            // and 2 in row 1, which must stay as they were.
            const bool border = x == 0 || y == 0 || x == c.width - 1 || y == c.height - 1;
            const uchar* p = image.constScanLine(y) + 4 * x;
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(p[i], border ? c.expected[i] : before.constScanLine(y)[4 * x + i])
                    << x << "," << y << " byte " << i;
        }
    }
}

// A channel becomes value * 255 + 0.5 cut to a whole number: 0.2 gives 51.5 and so 51, 0.5 gives
// exactly 128.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImagesCanvasBorder,
    ::testing::Values(BorderCase{1, 1, QImage::Format_RGBA8888_Premultiplied, {0, 1, 0, 1}, {0, 255, 0, 255}},
                      BorderCase{2, 2, QImage::Format_RGBA8888_Premultiplied, {0, 0, 1, 1}, {0, 0, 255, 255}},
                      // Premultiplied: R = 0.5 x 1 x 255 + 0.5 = 128.
                      BorderCase{
                          4, 3, QImage::Format_RGBA8888_Premultiplied, {1, 0, 0, 0.5f}, {128, 0, 0, 128}},
                      // Straight alpha keeps the colour.
                      BorderCase{5, 4, QImage::Format_RGBA8888, {1, 0, 0, 0.5f}, {255, 0, 0, 128}},
                      BorderCase{3, 5, QImage::Format_RGBX8888, {0.2f, 0.4f, 0.6f, 1}, {51, 102, 153, 255}},
                      // Values beyond 0..1 saturate.
                      BorderCase{3, 3, QImage::Format_RGBA8888, {2, -1, 0, 1}, {255, 0, 0, 255}}));

TEST(ImagesCanvas, FillBorderRefusesOtherFormats)
{
    CNvCanvasImage canvas = CNvCanvasImage::Create(3, 3);
    canvas.MutableImage() = QImage(3, 3, QImage::Format_RGB32);
    canvas.MutableImage().fill(0xFF102030);
    vantrel::test::CapturedStderr err;
    const float colour[4] = {1, 1, 1, 1};
    canvas.FillBorder(colour);
    EXPECT_TRUE(err.Take().contains("FillBorder: Unsupported image format!"));
    // The pixel still has its old value. A border written in spite of the message would have made
    // this corner 0xFFFFFFFF.
    EXPECT_EQ(canvas.Image().pixel(0, 0), 0xFF102030u);
}

} // namespace
