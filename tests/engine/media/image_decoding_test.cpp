/*
 * These tests make small pictures on the fly, read them back through the NvRead and NvDetect
 * functions and compare the result with sizes worked out by hand or with pixels obtained another
 * way. The same pictures travel by several routes: plain paths, resource paths, bytes in memory
 * and the two QIODevice wrappers. Images are mostly converted to one pixel format before a pixel
 * comparison, since QImage's equality also compares formats. State kept between tests is the
 * captured warning list, the cached PNG path and the one-time resource registration.
 */
#include "engine/media/images/nv_byte_array_io_device.h"
#include "engine/media/images/nv_file_io_device.h"
#include "engine/media/images/nv_image_decoding.h"
#include "tests/support/fifo_probe.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImageReader>
#include <QMutex>
#include <QRect>
#include <QStringList>
#include <QTransform>

using vantrel::test::JpegWithExifOrientation;
using vantrel::test::MediaFixture;
using vantrel::test::ReadFileBytes;
using vantrel::test::WriteFileBytes;

namespace {

// Qt's warning channel, captured for the messages the devices and the region reader send there.
class QtWarnings
{
public:
    // One instance should live at a time: the list is shared, so a second constructor would empty
    // what the first had gathered. Create it before the calls whose warnings are wanted.
    QtWarnings()
    {
        s_lines.clear();
        // The earlier handler is kept so that the destructor can put it back; otherwise later
        // tests would keep writing into this list.
        m_previous = qInstallMessageHandler(&QtWarnings::Handler);
    }
    ~QtWarnings() { qInstallMessageHandler(m_previous); }
    const QStringList& Lines() const { return s_lines; }
    // Matches a whole message, not a part of one, so the expected text must be exact.
    bool Contains(const QString& text) const { return s_lines.contains(text); }

private:
    static void Handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        // Debug, info and critical messages are dropped here, and nothing is passed on to the
        // previous handler while an instance is alive.
        if (type == QtWarningMsg)
            s_lines << message;
    }
    // Static because Qt takes a plain function pointer as handler, which has no object to store
    // into.
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// A 64 x 32 JPEG of a generated test picture (distinct in every corner, so turns are visible).
QString TestJpeg()
{
    QString error;
    const QString path = MediaFixture(
        {"-f", "lavfi", "-i", "testsrc2=size=64x32", "-frames:v", "1", "-q:v", "2"}, "picture.jpg", &error);
    // EXPECT and not ASSERT, since ASSERT macros return without a value and cannot be used in a
    // function that returns one. On failure the empty path goes on to the caller.
    EXPECT_FALSE(path.isEmpty()) << error.toStdString();
    return path;
}

// The test JPEG with an EXIF orientation, written next to it.
QString JpegWithOrientation(int orientation)
{
    const QByteArray jpeg = JpegWithExifOrientation(ReadFileBytes(TestJpeg()), orientation);
    EXPECT_FALSE(jpeg.isEmpty());
    // The orientation is part of the file name, so pictures for different values never share a
    // name.
    const QString path = vantrel::test::MakeTempDir(QStringLiteral("exif")) +
                         QStringLiteral("/oriented-%1.jpg").arg(orientation);
    EXPECT_TRUE(WriteFileBytes(path, jpeg));
    return path;
}

// A 400 x 300 PNG written by Qt.
QString TestPng()
{
    // The picture is built on the first call and the same path is handed out afterwards, so tests
    // must not change or delete the file.
    static QString path;
    if (path.isEmpty()) {
        QImage image(400, 300, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            // Each pixel encodes its own position, which makes a shifted or swapped read visible.
            // At (300, 10) red is 300 & 255 = 44, green is 10 and blue is 3000 & 255 = 184. The
            // pattern repeats only after 256 pixels in either direction.
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x * y) & 0xFF));
        }
        path = vantrel::test::MakeTempDir(QStringLiteral("png")) + QStringLiteral("/wide.png");
        EXPECT_TRUE(image.save(path));
    }
    return path;
}

// Registers a resource bundle (compiled with Qt's rcc) that holds the test pictures under ":/vt/".
bool RegisterTestResources()
{
    // Only success is remembered, so the bundle is registered once and a failed attempt is tried
    // again by the next caller.
    static bool registered = false;
    if (registered)
        return true;
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("rcc"));
    if (!QFile::copy(JpegWithOrientation(6), folder + QStringLiteral("/rotated.jpg")) ||
        !QFile::copy(TestPng(), folder + QStringLiteral("/wide.png")))
        return false;
    // An empty return value means that registration failed. The names listed here become
    // ":/vt/rotated.jpg" and ":/vt/wide.png".
    registered = !vantrel::test::RegisterResourceBundle(
                      QStringLiteral(VANTREL_RCC_PATH), folder, QStringLiteral("test"), QStringLiteral("/vt"),
                      {QStringLiteral("rotated.jpg"), QStringLiteral("wide.png")})
                      .isEmpty();
    return registered;
}

} // namespace

// --- Scaling ------------------------------------------------------------------------------------

struct ScaleCase
{
    // Input: the size asked for and the aspect mode, where 1 fits inside, 0 stretches exactly and
    // other values cover.
    int targetWidth, targetHeight, mode;
    // Expected size of the result, for the 400 x 300 source.
    int width, height;
};

class ImageScaleTest : public ::testing::TestWithParam<ScaleCase>
{
};

TEST_P(ImageScaleTest, TargetSizeAndAspectMode)
{
    const ScaleCase& c = GetParam();
    // The second argument asks for the orientation metadata to be applied.
    const QImage image = NvReadQImage(TestPng(), true, QSize(c.targetWidth, c.targetHeight), c.mode);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(c.width, c.height));
}

// Fit takes the smaller of the two ratios and cover the larger, and the other side is rounded to
// the nearest pixel. For 90 x 200 the ratios are 0.225 and 0.667: fit gives 90 x 67.5, so 68, and
// cover gives 266.7 x 200, so 267. A zero or negative side switches scaling off. For 4000 x 1 fit
// gives 1.33 x 1, so a single pixel.
INSTANTIATE_TEST_SUITE_P(Modes, ImageScaleTest,
                         ::testing::Values(ScaleCase{100, 100, 1, 100, 75},  // fit inside
                                           ScaleCase{100, 100, 2, 133, 100}, // cover
                                           ScaleCase{100, 100, 7, 133, 100}, // any other value covers
                                           ScaleCase{100, 100, 0, 100, 100}, // exactly
                                           ScaleCase{90, 200, 1, 90, 68},    // target taller than the image
                                           ScaleCase{90, 200, 2, 267, 200},
                                           ScaleCase{0, 100, 1, 400, 300}, // no target size
                                           ScaleCase{100, -1, 2, 400, 300},
                                           ScaleCase{4000, 1, 1, 1, 1})); // one pixel each way

TEST(ImageDecoding, ScaledReadUsesCoverMode)
{
    // This call takes no mode: 100 / 300 is the larger ratio, and 400 / 3 rounds to 133.
    EXPECT_EQ(NvReadImageScaled(TestPng(), QSize(100, 100)).size(), QSize(133, 100));
    EXPECT_EQ(NvReadImage(TestPng()).size(), QSize(400, 300));
}

// --- Orientation --------------------------------------------------------------------------------

struct OrientationCase
{
    int exif;
    // Clockwise quarter turns, 0 to 3, made after the mirroring.
    int rotation;
    // 1 when the stored picture must be flipped left to right before it is turned.
    int mirror;
};

class ImageOrientationTest : public ::testing::TestWithParam<OrientationCase>
{
};

TEST_P(ImageOrientationTest, InfoAndUprightPicture)
{
    const OrientationCase& c = GetParam();
    const QString path = JpegWithOrientation(c.exif);
    SNvImageFileInfo info;
    ASSERT_TRUE(NvDetectImageInfo(path, &info));
    EXPECT_EQ(info.format, QByteArray("jpeg"));
    EXPECT_EQ(info.width, 64); // stored size, before any turn
    EXPECT_EQ(info.height, 32);
    EXPECT_EQ(info.rotation, c.rotation);
    EXPECT_EQ(info.mirror, c.mirror);
    EXPECT_EQ(NvGetImageFileRotation(path), c.rotation);
    // The rotation lookup takes a file URL as well as a plain path.
    EXPECT_EQ(NvGetImageFileRotation(QStringLiteral("file://") + path), c.rotation);

    // Read with auto-transform the picture comes back upright: the stored picture, mirrored when
    // the metadata says so, then turned clockwise by the rotation.
    const QImage stored = NvReadQImage(path, false, QSize(), 2);
    ASSERT_EQ(stored.size(), QSize(64, 32));
    // The order matters. Orientation 5 is a flip followed by three quarter turns; turning first
    // and flipping afterwards would give the picture for orientation 7.
    QImage expected = c.mirror ? stored.mirrored(true, false) : stored;
    // A positive angle turns clockwise in QTransform because y grows downwards. An odd number of
    // quarter turns swaps the sides, so 64 x 32 becomes 32 x 64.
    expected = expected.transformed(QTransform().rotate(90.0 * c.rotation));
    const QImage upright = NvReadImage(path);
    ASSERT_EQ(upright.size(), expected.size());
    // Exact equality works although JPEG is lossy, because both sides start from the same stored
    // data and whole quarter turns only move pixels.
    EXPECT_TRUE(upright.convertToFormat(QImage::Format_RGB32) ==
                expected.convertToFormat(QImage::Format_RGB32));
}

// Covers all eight EXIF values. Value 4, a top-to-bottom flip, is expressed as a left-to-right
// flip plus a half turn, so one mirror flag is enough.
INSTANTIATE_TEST_SUITE_P(Exif, ImageOrientationTest,
                         ::testing::Values(OrientationCase{1, 0, 0}, OrientationCase{2, 0, 1},
                                           OrientationCase{3, 2, 0}, OrientationCase{4, 2, 1},
                                           OrientationCase{5, 3, 1}, OrientationCase{6, 1, 0},
                                           OrientationCase{7, 1, 1}, OrientationCase{8, 3, 0}));

TEST(ImageDecoding, NotAnImageGivesNothing)
{
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("junk"));
    const QString junk = folder + QStringLiteral("/junk.jpg");
    ASSERT_TRUE(WriteFileBytes(junk, QByteArray(5000, '\x5A')));
    const QString truncated = folder + QStringLiteral("/truncated.jpg");
    // Forty bytes keep the JPEG start marker but not a usable picture, so recognising the
    // signature alone must not count as success.
    ASSERT_TRUE(WriteFileBytes(truncated, ReadFileBytes(TestJpeg()).left(40)));
    for (const QString& path : {junk, truncated, folder + QStringLiteral("/missing.png"), QString()}) {
        EXPECT_TRUE(NvReadImage(path).isNull()) << path.toStdString();
        SNvImageFileInfo info;
        EXPECT_FALSE(NvDetectImageInfo(path, &info)) << path.toStdString();
        // Zero is also the answer for an upright picture, so a caller who needs to tell failure
        // apart has to use NvDetectImageInfo.
        EXPECT_EQ(NvGetImageFileRotation(path), 0);
    }
}

// A picture named by outside data may be a FIFO (whose open blocks for good) or a device.
TEST(ImageDecoding, OnlyRegularFilesAreRead)
{
    vantrel::test::CFifoProbe fifo(QStringLiteral("picture.png"));
    // /dev/zero never ends, so a reader that tried to load it whole would not finish.
    for (const QString& path : {fifo.Path(), QStringLiteral("/dev/zero")}) {
        SNvImageFileInfo info;
        EXPECT_FALSE(NvDetectImageInfo(path, &info)) << path.toStdString();
        EXPECT_TRUE(NvReadImage(path).isNull()) << path.toStdString();
    }
    // Checked last, after both functions have had the path. A null image alone would not show that
    // the FIFO was left untouched.
    EXPECT_FALSE(fifo.WasOpened());
}

// --- Formats ------------------------------------------------------------------------------------

// WebP, TIFF and TGA come from Qt's image-format plug-ins rather than from Qt itself: the same
// picture written losslessly in each format reads back equal to its PNG. TGA has no signature, so
// it is also the case where the content alone would name the wrong format.
TEST(ImageDecoding, PluginFormatsReadLikePng)
{
    // Forcing rgb24 at the source gives every encoder the same RGB samples, which the exact
    // comparison below depends on.
    const QStringList picture = {"-f", "lavfi", "-i", "testsrc2=size=64x32,format=rgb24", "-frames:v", "1"};
    QString error;
    const QString png = MediaFixture(picture, "formats.png", &error);
    ASSERT_FALSE(png.isEmpty()) << error.toStdString();
    // RGB32 has no alpha, so the WebP row, encoded from bgra, can still equal the PNG.
    const QImage reference = NvReadImage(png).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(reference.size(), QSize(64, 32));

    const struct
    {
        const char* name;
        QStringList options;
        const char* format;
    } rows[] = {
        {"formats.webp", {"-c:v", "libwebp", "-lossless", "1", "-pix_fmt", "bgra"}, "webp"},
        {"formats.tiff", {"-c:v", "tiff", "-pix_fmt", "rgb24"}, "tiff"},
        // Qt reads uncompressed TGA only.
        {"formats.tga", {"-c:v", "targa", "-rle", "0"}, "tga"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = MediaFixture(picture + row.options, row.name, &error);
        ASSERT_FALSE(path.isEmpty()) << error.toStdString();
        SNvImageFileInfo info;
        ASSERT_TRUE(NvDetectImageInfo(path, &info));
        EXPECT_EQ(info.format, QByteArray(row.format));
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.height, 32);
        const QImage image = NvReadImage(path);
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.convertToFormat(QImage::Format_RGB32) == reference);
        // The region is given as left, top, right, bottom with both ends included: 8 to 23 is 16
        // columns and 4 to 11 is 8 rows. QImage::copy takes a width and height instead.
        EXPECT_TRUE(NvReadQImageRegion(path, {8, 4, 23, 11}).convertToFormat(QImage::Format_RGB32) ==
                    reference.copy(8, 4, 16, 8));
    }

    // A file named ".tga" that holds something else is still known by its content.
    const QString misnamed =
        vantrel::test::MakeTempDir(QStringLiteral("formats")) + QStringLiteral("/png.tga");
    ASSERT_TRUE(WriteFileBytes(misnamed, ReadFileBytes(png)));
    SNvImageFileInfo info;
    ASSERT_TRUE(NvDetectImageInfo(misnamed, &info));
    EXPECT_EQ(info.format, QByteArray("png"));
    EXPECT_TRUE(NvReadImage(misnamed).convertToFormat(QImage::Format_RGB32) == reference);

    // The same two files behind resource paths.
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("formats_rcc"));
    // Index 2 is the TGA row, so the order of the table matters here.
    ASSERT_TRUE(QFile::copy(MediaFixture(picture + rows[2].options, rows[2].name), folder + "/picture.tga"));
    ASSERT_TRUE(QFile::copy(misnamed, folder + "/png.tga"));
    // The "/vtf" prefix keeps these entries apart from those that RegisterTestResources puts under
    // "/vt".
    ASSERT_FALSE(vantrel::test::RegisterResourceBundle(QStringLiteral(VANTREL_RCC_PATH), folder, "formats",
                                                       "/vtf", {"picture.tga", "png.tga"}, &error)
                     .isEmpty())
        << error.toStdString();
    for (const char* name : {":/vtf/picture.tga", ":/vtf/png.tga"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(NvDetectImageInfo(QString::fromUtf8(name), &info));
        EXPECT_EQ(info.width, 64);
        EXPECT_TRUE(NvReadImage(QString::fromUtf8(name)).convertToFormat(QImage::Format_RGB32) == reference);
    }
}

// Pictures the toolkit refuses are decoded by FFmpeg's image decoders: run-length TGA (what most
// tools write by default; the toolkit's TGA reader knows the uncompressed kind only) and QOI, which
// it has no reader for. Each reads back as FFmpeg's own tool decodes it, alpha included, through
// every road: whole, scaled, a region, the metadata, a resource path, and from memory when the
// content names the format.
TEST(ImageDecoding, PicturesTheToolkitRefusesAreDecodedByFFmpeg)
{
    const QStringList picture = {"-f", "lavfi", "-i", "testsrc2=size=64x32", "-frames:v", "1"};
    const struct
    {
        const char* name;
        QStringList options;
        const char* format;
        // Whether the decoded picture must have transparency; the colorchannelmixer filter sets
        // alpha to one half in those rows.
        bool alpha;
        bool fromMemory; // the content alone names the format
    } rows[] = {
        {"refused_rle.tga",
         {"-vf", "format=rgba,colorchannelmixer=aa=0.5", "-c:v", "targa", "-rle", "1"},
         "targa",
         true,
         false},
        {"refused_rle24.tga", {"-pix_fmt", "bgr24", "-c:v", "targa"}, "targa", false, false},
        {"refused.qoi", {"-vf", "format=rgba,colorchannelmixer=aa=0.5", "-c:v", "qoi"}, "qoi", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        const QString path = MediaFixture(picture + row.options, row.name, &error);
        ASSERT_FALSE(path.isEmpty()) << error.toStdString();
        // The toolkit itself cannot read it.
        ASSERT_TRUE(QImageReader(path).read().isNull());
        // FFmpeg's own decode of the file, as a PNG the toolkit reads.
        const QString decoded =
            MediaFixture({"-i", path, "-pix_fmt", "rgba"}, QString(row.name) + ".png", &error);
        ASSERT_FALSE(decoded.isEmpty()) << error.toStdString();
        // ARGB32 keeps the alpha values in the comparison, where RGB32 would hide a lost alpha
        // channel.
        const QImage reference = QImage(decoded).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(reference.size(), QSize(64, 32));
        // Guards the fixture itself. The reference is ARGB32 in every row, so the alpha of pixel
        // (5, 5) decides: below 255 for the half-transparent rows, 255 for the opaque one.
        EXPECT_EQ(reference.hasAlphaChannel() && qAlpha(reference.pixel(5, 5)) < 255, row.alpha);

        SNvImageFileInfo info;
        ASSERT_TRUE(NvDetectImageInfo(path, &info));
        EXPECT_EQ(info.format, QByteArray(row.format));
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.height, 32);
        EXPECT_EQ(info.rotation, 0);

        const QImage image = NvReadImage(path);
        ASSERT_FALSE(image.isNull());
        // Asked before any conversion, since converting to ARGB32 would give the opaque picture an
        // alpha channel too.
        EXPECT_EQ(image.hasAlphaChannel(), row.alpha);
        EXPECT_TRUE(image.convertToFormat(QImage::Format_ARGB32) == reference);
        // Cover mode, as the toolkit's reader scales.
        EXPECT_EQ(NvReadImageScaled(path, QSize(16, 16)).size(), QSize(32, 16));
        // Fit uses 16 / 64 = 0.25, giving 16 x 8, while the cover read above uses 16 / 32 = 0.5,
        // giving 32 x 16.
        EXPECT_EQ(NvReadQImage(path, true, QSize(16, 16), NV_IMAGE_ASPECT_FIT).size(), QSize(16, 8));
        EXPECT_TRUE(NvReadQImageRegion(path, {8, 4, 23, 11}).convertToFormat(QImage::Format_ARGB32) ==
                    reference.copy(8, 4, 16, 8));
        // The 16 x 8 region is cut out first and then halved to the requested 8 x 4.
        EXPECT_EQ(NvReadQImageRegion(path, {8, 4, 23, 11}, QSize(8, 4)).size(), QSize(8, 4));

        // Bytes carry no file name, so the format has to be found from the content alone.
        const QImage fromMemory = NvReadQImageFromBytes(ReadFileBytes(path), true, QSize(), 2);
        if (row.fromMemory)
            EXPECT_TRUE(fromMemory.convertToFormat(QImage::Format_ARGB32) == reference);
        else
            EXPECT_TRUE(fromMemory.isNull()); // TGA has no signature: without a name it is nothing
    }

    // Behind a resource path.
    const QString folder = vantrel::test::MakeTempDir(QStringLiteral("refused_rcc"));
    ASSERT_TRUE(QFile::copy(MediaFixture(picture + rows[0].options, rows[0].name), folder + "/rle.tga"));
    QString error;
    ASSERT_FALSE(vantrel::test::RegisterResourceBundle(QStringLiteral(VANTREL_RCC_PATH), folder, "refused",
                                                       "/vtr", {"rle.tga"}, &error)
                     .isEmpty())
        << error.toStdString();
    SNvImageFileInfo info;
    ASSERT_TRUE(NvDetectImageInfo(QStringLiteral(":/vtr/rle.tga"), &info));
    EXPECT_EQ(info.width, 64);
    // The resource read is held against the read of the plain file, which the loop above has
    // already compared with FFmpeg's own decode.
    EXPECT_TRUE(NvReadImage(QStringLiteral(":/vtr/rle.tga")).convertToFormat(QImage::Format_ARGB32) ==
                NvReadImage(MediaFixture(picture + rows[0].options, rows[0].name))
                    .convertToFormat(QImage::Format_ARGB32));
}

// --- Regions ------------------------------------------------------------------------------------

TEST(ImageDecoding, Regions)
{
    const QImage whole = NvReadImage(TestPng());
    // A right edge of 9 left of the left edge 10 is an empty region and gives a null image; the
    // next line does the same with the bottom edge.
    EXPECT_TRUE(NvReadQImageRegion(TestPng(), {10, 10, 9, 20}).isNull());
    EXPECT_TRUE(NvReadQImageRegion(TestPng(), {10, 10, 20, 9}).isNull());

    // Both ends are included, so four zeros mean the top left pixel and not an empty region.
    const QImage pixel = NvReadQImageRegion(TestPng(), {0, 0, 0, 0});
    ASSERT_EQ(pixel.size(), QSize(1, 1));
    EXPECT_EQ(pixel.pixel(0, 0), whole.pixel(0, 0));

    // 139 - 100 + 1 = 40 columns and 69 - 50 + 1 = 20 rows.
    const QImage region = NvReadQImageRegion(TestPng(), {100, 50, 139, 69});
    ASSERT_EQ(region.size(), QSize(40, 20));
    EXPECT_TRUE(region.convertToFormat(QImage::Format_RGB32) ==
                whole.copy(100, 50, 40, 20).convertToFormat(QImage::Format_RGB32));
}

TEST(ImageDecoding, RegionsIgnoreTheOrientation)
{
    // Region coordinates refer to the stored 64 x 32 picture. Upright it would be 32 x 64, and
    // column 63 would lie outside it. A caller working from the upright picture must map its
    // coordinates back first.
    const QImage region = NvReadQImageRegion(JpegWithOrientation(6), {0, 0, 63, 31});
    EXPECT_EQ(region.size(), QSize(64, 32));
}

TEST(ImageDecoding, RegionOutOfBoundsWarnsAndStillReads)
{
    QtWarnings warnings;
    // The region is 30 x 20, but only columns 390 to 399 and rows 290 to 299 lie inside the
    // picture.
    NvReadQImageRegion(TestPng(), {390, 290, 419, 309});
    EXPECT_TRUE(warnings.Contains(QStringLiteral("ROI is out of bound!")))
        << warnings.Lines().join('|').toStdString();
}

// --- Memory and resources -----------------------------------------------------------------------

TEST(ImageDecoding, ImagesHeldInMemory)
{
    EXPECT_TRUE(NvReadQImageFromBytes(QByteArray(), true, QSize(), 2).isNull());
    EXPECT_TRUE(NvReadQImageFromBytes(QByteArray("not an image"), true, QSize(), 2).isNull());

    const QByteArray oriented = ReadFileBytes(JpegWithOrientation(6));
    const QImage fromMemory = NvReadQImageFromBytes(oriented, true, QSize(), 2);
    EXPECT_EQ(fromMemory.size(), QSize(32, 64));
    // No conversion here: the memory and file routes must agree in pixel format as well as in
    // content.
    EXPECT_TRUE(fromMemory == NvReadImage(JpegWithOrientation(6)));
    // With the orientation left unapplied, 64 x 32 fitted into 32 x 32 gives 32 x 16; applied, it
    // would have been 16 x 32.
    EXPECT_EQ(NvReadQImageFromBytes(oriented, false, QSize(32, 32), 1).size(), QSize(32, 16));
}

TEST(ImageDecoding, ResourcePaths)
{
    ASSERT_TRUE(RegisterTestResources());
    const QImage png = NvReadImage(QStringLiteral(":/vt/wide.png"));
    EXPECT_TRUE(png.convertToFormat(QImage::Format_RGB32) ==
                NvReadImage(TestPng()).convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(NvReadImageScaled(QStringLiteral(":/vt/wide.png"), QSize(100, 100)).size(), QSize(133, 100));
    // Columns 1 to 10 and rows 2 to 4, ends included, make 10 x 3.
    EXPECT_EQ(NvReadQImageRegion(QStringLiteral(":/vt/wide.png"), {1, 2, 10, 4}).size(), QSize(10, 3));

    SNvImageFileInfo info;
    ASSERT_TRUE(NvDetectImageInfo(QStringLiteral(":/vt/rotated.jpg"), &info));
    // The EXIF data is found behind a resource path too, and the read below turns the picture to
    // 32 x 64.
    EXPECT_EQ(info.rotation, 1);
    EXPECT_EQ(NvReadImage(QStringLiteral(":/vt/rotated.jpg")).size(), QSize(32, 64));

    EXPECT_TRUE(NvReadImage(QStringLiteral(":/vt/missing.png")).isNull());
    EXPECT_FALSE(NvDetectImageInfo(QStringLiteral(":/vt/missing.png"), &info));
}

// --- Devices ------------------------------------------------------------------------------------

TEST(ByteArrayIODevice, ReadOnlyAccess)
{
    QtWarnings warnings;
    // Nine bytes with the line break plus eight without make the 17 that the size and seek checks
    // below rely on.
    CNvByteArrayIODevice device(QByteArray("line one\nline two"));
    EXPECT_FALSE(device.open(QIODevice::NotOpen));
    EXPECT_TRUE(warnings.Contains(QStringLiteral("CNvByteArrayIODevice::open: Buffer access not specified")));
    EXPECT_FALSE(device.open(QIODevice::ReadWrite));
    EXPECT_TRUE(warnings.Contains(QStringLiteral("CNvByteArrayIODevice::open: write access not permited!")));
    EXPECT_FALSE(device.open(QIODevice::WriteOnly));

    // The refused attempts above must leave the device closed and still usable for a proper open.
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    EXPECT_EQ(device.size(), 17);
    EXPECT_TRUE(device.canReadLine());
    EXPECT_EQ(device.readLine(), QByteArray("line one\n"));
    // Eight bytes remain, but without a line break they do not count as a line.
    EXPECT_FALSE(device.canReadLine());
    // Asking for more than is left returns what there is, and a further read at the end returns
    // nothing.
    EXPECT_EQ(device.read(100), QByteArray("line two"));
    EXPECT_TRUE(device.atEnd());
    EXPECT_EQ(device.read(10), QByteArray());
    EXPECT_EQ(device.write("x"), -1);

    // Valid positions run from 0 to the size itself: 18 is refused, while 17 is accepted below and
    // counts as the end.
    EXPECT_FALSE(device.seek(18));
    EXPECT_TRUE(warnings.Contains(QStringLiteral("CNvByteArrayIODevice::seek: Invalid pos: 18")));
    EXPECT_FALSE(device.seek(-1));
    // Seeking back after the end was reached must make the bytes readable again; offset 5 is the
    // start of "one".
    ASSERT_TRUE(device.seek(5));
    EXPECT_EQ(device.read(3), QByteArray("one"));
    ASSERT_TRUE(device.seek(17));
    EXPECT_TRUE(device.atEnd());
}

TEST(ByteArrayIODevice, KeepsTheDataAliveAfterTheCallerDropsIt)
{
    // Held on the heap so that it can be destroyed before the first read. A device that kept only
    // a reference would then read freed memory.
    auto data = std::make_unique<QByteArray>("abcdef");
    CNvByteArrayIODevice device(*data);
    data.reset();
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    EXPECT_EQ(device.readAll(), QByteArray("abcdef"));
}

TEST(FileIODevice, NeedsAnOpenFileAndReadAccess)
{
    QtWarnings warnings;
    CNvFileIODevice none(nullptr);
    EXPECT_FALSE(none.open(QIODevice::ReadOnly));
    EXPECT_EQ(none.size(), 0);
    // Without a file the size is 0 and yet atEnd() is false, so a caller must go by the failed
    // open and not loop until the end.
    EXPECT_FALSE(none.atEnd());

    QFile file(TestPng());
    // The device does not open the file itself; the caller has to do that before opening the
    // device. The QFile must also outlive the device, which the declaration order here ensures.
    CNvFileIODevice closed(&file);
    EXPECT_FALSE(closed.open(QIODevice::ReadOnly));

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    CNvFileIODevice device(&file);
    EXPECT_FALSE(device.open(QIODevice::NotOpen));
    EXPECT_TRUE(warnings.Contains(QStringLiteral("CNvFileIODevice::open: Buffer access not specified")));
    EXPECT_FALSE(device.open(QIODevice::ReadWrite));
    EXPECT_TRUE(warnings.Contains(QStringLiteral("CNvFileIODevice::open: write access not permited!")));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    // False even though a PNG's signature contains line breaks, so line availability is not
    // reported for files.
    EXPECT_FALSE(device.canReadLine());
    EXPECT_EQ(device.size(), file.size());

    // Read separately from the device, so each offset below is checked against independent data.
    const QByteArray whole = ReadFileBytes(TestPng());
    ASSERT_TRUE(device.seek(100));
    EXPECT_EQ(device.read(50), whole.mid(100, 50));
    // The position was 150 after the last read, so this goes back over bytes already delivered and
    // must not return stale ones.
    ASSERT_TRUE(device.seek(10)); // backwards
    EXPECT_EQ(device.read(20), whole.mid(10, 20));
    // The position was 30, so ten bytes are skipped; the read then ends at 60.
    ASSERT_TRUE(device.seek(40)); // forwards past what was read
    EXPECT_EQ(device.read(20), whole.mid(40, 20));
    // Peeking leaves the position at 60, so the read that follows must return the same eight
    // bytes.
    EXPECT_EQ(device.peek(8), whole.mid(60, 8));
    EXPECT_EQ(device.read(8), whole.mid(60, 8));
    EXPECT_EQ(device.write("x"), -1);
}
