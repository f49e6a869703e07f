#pragma once
// Small media files for tests, made at test time with the system's `ffmpeg` tool (lavfi sources such
// as testsrc2 and sine), so no media binaries live in the repository. Each file is made once per
// cache folder and kept under a key of its ffmpeg arguments; later tests asking for the same
// arguments get the same file. Plus a few byte-level helpers for container and metadata surgery.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace vantrel::test {

// The cache folder: $VANTREL_MEDIA_FIXTURES when set (to keep files between runs), else a folder
// under the test home of this run.
QString MediaFixtureCacheDir();

// The path of the file `fileName` made by `ffmpeg -nostdin -y <arguments> <path>` (arguments hold the
// inputs and the codec options; the output name's extension picks the container). Made on first
// request, atomically (written under a temporary name, then renamed). Empty on failure, with the
// reason (ffmpeg's own error text included) in *error.
QString MediaFixture(const QStringList& arguments, const QString& fileName, QString* error = nullptr);

// MediaFixture for a test that needs the file: failing to make it fails the test (non-fatally, with
// ffmpeg's reason) and gives an empty path.
QString RequiredMediaFixture(const QStringList& arguments, const QString& fileName);

// A 16-bit PCM WAV of the aevalsrc expression `exprs` (per channel, "|" between channels) at `rate`
// Hz lasting `seconds`, made as RequiredMediaFixture makes its files.
QString ExpressionWavFixture(const QString& fileName, const QString& exprs, int rate, double seconds);

// Pictures that only FFmpeg's image decoders read (the toolkit has no reader for them), one 64x32
// testsrc2 picture each: a run-length TGA (what most tools write) and a QOI file, in that order.
// Made as RequiredMediaFixture makes its files (an empty path for one that could not be made).
QStringList FFmpegOnlyPictureFixtures();

// The slices of a media file cut by `ffmpeg -f segment` (streams copied, timestamps of each slice
// starting at 0 unless keepTimestamps) every `seconds` seconds, in the container the extension
// names ("ts", "mkv", ...): the slice files in order, made once per cache folder. The cuts fall on
// key frames, so the source's key-frame distance should match. Empty on failure, with the reason in
// *error.
QStringList MediaSliceFixtures(const QString& source, double seconds, const QString& extension,
                               bool keepTimestamps = false, QString* error = nullptr);

// The whole content of a file; empty when it cannot be read.
QByteArray ReadFileBytes(const QString& path);
// Writes bytes to a file (replacing it); false on failure.
bool WriteFileBytes(const QString& path, const QByteArray& bytes);

// The payload (without the 8-byte header) of the first ISO-BMFF box of the four-character type in an
// MP4/MOV file, searched depth first through the container boxes, the sample description and the
// video and audio sample entries. Empty when there is none. Example: FindMp4Box(bytes, "hvcC").
QByteArray FindMp4Box(const QByteArray& file, const char* type);

// The JPEG with an EXIF APP1 segment that carries the orientation tag (1..8) inserted right after
// the start-of-image marker. Empty when the input is not a JPEG.
QByteArray JpegWithExifOrientation(const QByteArray& jpeg, int orientation);

// The bytes with every `step`-th byte from `first` on inverted: damage spread all through a file
// whose leading bytes (its header, for a large enough `first`) stay intact.
QByteArray WithFlippedBytes(QByteArray bytes, int first, int step);

// Compiles the named files, already in `folder`, into the binary resource bundle
// `folder`/`bundleName`.rcc under the resource prefix `prefix` (files then read as ":<prefix>/<name>")
// with Qt's resource compiler at `rccPath`, and registers the bundle. The bundle's path, for
// QResource::unregisterResource; empty on failure, with the reason in *error.
QString RegisterResourceBundle(const QString& rccPath, const QString& folder, const QString& bundleName,
                               const QString& prefix, const QStringList& files, QString* error = nullptr);

} // namespace vantrel::test
