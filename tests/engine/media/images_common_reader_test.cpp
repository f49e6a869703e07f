// The common image reader: pictures decoded at the size they are shown (the covering reduction of
// the requested box), orientation kept as display rotation, pictures too large for the render layer
// read as a centred crop decoded within its largest side, and the last frame reused.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/images/nv_common_image_reader.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

using vantrel::test::MediaFixture;

namespace {

// Qt scales large pictures (when a decoder cannot reach a scaled size exactly) on the workers of its
// own global thread pool, which synchronise inside the uninstrumented Qt libraries: under
// ThreadSanitizer every such scaling is reported as Qt's internal race. The sizes are checked in
// the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// A test picture of the size as a JPEG made by ffmpeg.
QString Jpeg(int width, int height)
{
    QString error;
    const QString path =
        MediaFixture({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=%1x%2").arg(width).arg(height),
                      "-frames:v", "1", "-q:v", "8"},
                     QStringLiteral("photo-%1x%2.jpg").arg(width).arg(height), &error);
    EXPECT_FALSE(path.isEmpty()) << error.toStdString();
    return path;
}

// A 600 x 400 JPEG with an EXIF orientation.
QString OrientedJpeg(int orientation)
{
    const QByteArray bytes =
        vantrel::test::JpegWithExifOrientation(vantrel::test::ReadFileBytes(Jpeg(600, 400)), orientation);
    const QString path = vantrel::test::MakeTempDir(QStringLiteral("exif")) +
                         QStringLiteral("/oriented-%1.jpg").arg(orientation);
    EXPECT_TRUE(vantrel::test::WriteFileBytes(path, bytes));
    return path;
}

CNvComPtr<INvImageFileReader> Reader(const QString& path, int32_t largestSide, int32_t flags = 0)
{
    CNvComPtr<INvImageFileReaderFactory> factory;
    EXPECT_EQ(NvCreateCommonImageReaderFactory(largestSide, factory.ReleaseAndGetAddressOf()), NV_NOERROR);
    // The factory must outlive the reader: keep it for the test's life.
    static std::vector<CNvComPtr<INvImageFileReaderFactory>> keep;
    keep.push_back(factory);
    CNvComPtr<INvImageFileReader> reader;
    EXPECT_EQ(factory->CreateReader(path, flags, reader.ReleaseAndGetAddressOf()), NV_NOERROR);
    return reader;
}

CNvComPtr<INvVideoFrame> Read(INvImageFileReader* reader, SNvSize requested, int32_t offset = 0)
{
    CNvComPtr<INvVideoFrame> frame;
    EXPECT_EQ(reader->ReadImage(requested, offset, frame.ReleaseAndGetAddressOf()), NV_NOERROR);
    return frame;
}

SNvImagePosition SizeOf(INvVideoFrame* frame)
{
    SNvImagePosition position{};
    frame->GetImagePosition(&position);
    return position;
}

struct SizeCase
{
    int imageWidth;
    int imageHeight;
    int32_t largestSide;
    SNvSize requested;
    int expectedWidth;
    int expectedHeight;
    bool subimage;
};

class ImagesCommonReaderSize : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(ImagesCommonReaderSize, DecodesAtTheSizeNeeded)
{
    const SizeCase& c = GetParam();
    if (kThreadSanitizer && c.imageWidth > 1000)
        GTEST_SKIP() << "Qt's threaded picture scaling is invisible to ThreadSanitizer";
    CNvComPtr<INvImageFileReader> reader = Reader(Jpeg(c.imageWidth, c.imageHeight), c.largestSide);
    ASSERT_TRUE(reader);
    CNvComPtr<INvVideoFrame> frame = Read(reader.Get(), c.requested);
    ASSERT_TRUE(frame);
    const SNvImagePosition size = SizeOf(frame.Get());
    EXPECT_EQ(size.width, c.expectedWidth);
    EXPECT_EQ(size.height, c.expectedHeight);
    EXPECT_EQ(frame->GetProperty(NV_FRAME_PROPERTY_SUBIMAGE).ToBool(), c.subimage);
    EXPECT_EQ(frame->GetDisplayRotation(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImagesCommonReaderSize,
    ::testing::Values(
        // The smallest reduction that still covers a 1080p box.
        SizeCase{6000, 4000, 16384, {1920, 1080}, 1920, 1280, false},
        // The file's own size within a 4096 limit: the crop is the whole picture, decoded within 4096.
        SizeCase{6000, 4000, 4096, {-1, -1}, 4096, 2731, true},
        SizeCase{9000, 6000, 4096, {-1, -1}, 4096, 2731, true},
        // A square box on a 3:2 picture: the centred 6000 x 6000 crop, decoded at 4096 x 4096.
        SizeCase{9000, 6000, 4096, {8000, 8000}, 4096, 4096, true},
        // A factory without a usable side gets the engine's 8192.
        SizeCase{9000, 6000, 0, {-1, -1}, 8192, 5461, true},
        SizeCase{9000, 6000, -5, {1920, 1080}, 1920, 1280, false},
        // Small enough already: decoded whole.
        SizeCase{600, 400, 4096, {-1, -1}, 600, 400, false},
        SizeCase{600, 400, 4096, {1920, 1080}, 600, 400, false}));

TEST(ImagesCommonReader, CropIsCentred)
{
    if (kThreadSanitizer)
        GTEST_SKIP() << "Qt's threaded picture scaling is invisible to ThreadSanitizer";
    // 2250 x 1500 asked for a square box within 1024: columns 375..1874 of the picture, decoded
    // at 1024 x 1024 (a small picture shows the crop as well as a photo-sized one).
    const QString path = Jpeg(2250, 1500);
    CNvComPtr<INvImageFileReader> reader = Reader(path, 1024);
    ASSERT_TRUE(reader);
    CNvComPtr<INvVideoFrame> frame = Read(reader.Get(), {2000, 2000});
    ASSERT_TRUE(frame);
    EXPECT_EQ(SizeOf(frame.Get()).width, 1024);
    EXPECT_EQ(SizeOf(frame.Get()).height, 1024);
    SNvVideoFramePlanes planes{};
    frame->GetPlanes(&planes);
    const QImage whole = QImage(path).scaled(2250 * 1024 / 1500, 1024);
    // Compare the crop's middle row with the same stretch of the whole picture.
    const int row = 512;
    int close = 0;
    for (int x = 25; x < 1000; x += 24) {
        const uchar* p = planes.planes[0] + row * planes.pitches[0] + 4 * x;
        const QColor expected = whole.pixelColor(256 + x, row);
        // BGRA bytes.
        if (std::abs(p[2] - expected.red()) < 40 && std::abs(p[1] - expected.green()) < 40 &&
            std::abs(p[0] - expected.blue()) < 40)
            ++close;
    }
    EXPECT_GT(close, 35);
}

struct RotationCase
{
    int orientation;
    int32_t offset;
    int32_t expected;
};

class ImagesCommonReaderRotation : public ::testing::TestWithParam<RotationCase>
{
};

TEST_P(ImagesCommonReaderRotation, OrientationBecomesDisplayRotation)
{
    const RotationCase& c = GetParam();
    CNvComPtr<INvImageFileReader> reader = Reader(OrientedJpeg(c.orientation), 16384);
    ASSERT_TRUE(reader);
    CNvComPtr<INvVideoFrame> frame = Read(reader.Get(), {-1, -1}, c.offset);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetDisplayRotation(), c.expected);
    // The pixels are not turned: the frame has the stored size.
    EXPECT_EQ(SizeOf(frame.Get()).width, 600);
    EXPECT_EQ(SizeOf(frame.Get()).height, 400);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImagesCommonReaderRotation,
                         ::testing::Values(RotationCase{6, 0, 1}, // rotate 90: portrait
                                           RotationCase{6, 3, 0}, RotationCase{8, 2, 1}, // rotate 270 is 3
                                           RotationCase{1, 0, 0}, RotationCase{3, 1, 3},
                                           // Negative offsets stay in 0..3.
                                           RotationCase{6, -2, 3}, RotationCase{1, -1, 3},
                                           RotationCase{8, -7, 0}, RotationCase{1, INT32_MIN, 0}));

TEST(ImagesCommonReader, ReusesTheLastFrame)
{
    const QString path = Jpeg(600, 400);
    CNvComPtr<INvImageFileReader> reader = Reader(path, 16384);
    ASSERT_TRUE(reader);
    CNvComPtr<INvVideoFrame> first = Read(reader.Get(), {300, 300});
    CNvComPtr<INvVideoFrame> again = Read(reader.Get(), {300, 300});
    EXPECT_EQ(first.Get(), again.Get());
    // Another size decodes again and replaces the kept frame.
    CNvComPtr<INvVideoFrame> other = Read(reader.Get(), {200, 200});
    EXPECT_NE(other.Get(), first.Get());
    EXPECT_EQ(Read(reader.Get(), {200, 200}).Get(), other.Get());
    // Another offset decodes again.
    EXPECT_NE(Read(reader.Get(), {200, 200}, 1).Get(), other.Get());
    // Any negative side means "own size": those requests match each other.
    CNvComPtr<INvVideoFrame> own = Read(reader.Get(), {-1, -1});
    EXPECT_EQ(Read(reader.Get(), {-5, 100}).Get(), own.Get());

    // A reader that keeps nothing decodes every time.
    CNvComPtr<INvImageFileReader> fresh = Reader(path, 16384, NV_IMAGE_READER_FLAG_NO_REUSE);
    ASSERT_TRUE(fresh);
    EXPECT_NE(Read(fresh.Get(), {300, 300}).Get(), Read(fresh.Get(), {300, 300}).Get());
    EXPECT_EQ(fresh->GetPath(), path);
}

TEST(ImagesCommonReader, RefusesWhatItCannotRead)
{
    CNvComPtr<INvImageFileReaderFactory> factory;
    ASSERT_EQ(NvCreateCommonImageReaderFactory(4096, factory.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(NvCreateCommonImageReaderFactory(4096, nullptr), NV_E_NULL_POINTER);
    CNvComPtr<INvImageFileReader> reader;
    EXPECT_EQ(factory->CreateReader(QString(), 0, reader.ReleaseAndGetAddressOf()), NV_E_INVALID_ARGUMENT);
    EXPECT_EQ(factory->CreateReader(Jpeg(600, 400), 0, nullptr), NV_E_NULL_POINTER);

    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("notimages"));
    const QString text = folder + QStringLiteral("/notes.txt");
    ASSERT_TRUE(vantrel::test::WriteFileBytes(text, "hello"));
    const QString broken = folder + QStringLiteral("/broken.png");
    ASSERT_TRUE(vantrel::test::WriteFileBytes(broken, "not a picture at all"));

    vantrel::test::CapturedStderr err;
    EXPECT_EQ(factory->CreateReader(text, 0, reader.ReleaseAndGetAddressOf()), NV_E_FAIL);
    EXPECT_FALSE(reader);
    EXPECT_TRUE(err.Take().contains(("File " + text + " is not an image file!").toUtf8()));
    EXPECT_EQ(factory->CreateReader(broken, 0, reader.ReleaseAndGetAddressOf()), NV_E_FAIL);
    EXPECT_TRUE(err.Take().contains(("Failed to detect information from image file " + broken).toUtf8()));

    ASSERT_EQ(factory->CreateReader(Jpeg(600, 400), 0, reader.ReleaseAndGetAddressOf()), NV_NOERROR);
    EXPECT_EQ(reader->ReadImage({-1, -1}, 0, nullptr), NV_E_NULL_POINTER);
}

TEST(ImagesCommonReader, AnswersItsInterfaces)
{
    CNvComPtr<INvImageFileReader> reader = Reader(Jpeg(600, 400), 4096);
    ASSERT_TRUE(reader);
    void* out = nullptr;
    ASSERT_EQ(reader->QueryInterface(IID_INvImageFileReader, &out), NV_NOERROR);
    EXPECT_EQ(out, reader.Get());
    reader->Release();
    EXPECT_EQ(reader->QueryInterface(IID_INvImageFileReaderFactory, &out), NV_E_NO_INTERFACE);
}

} // namespace
