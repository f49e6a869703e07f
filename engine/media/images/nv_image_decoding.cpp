#include "engine/media/images/nv_image_decoding.h"

#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_regular_file.h"
#include "engine/media/images/nv_byte_array_io_device.h"
#include "engine/media/images/nv_ffmpeg_image_decoder.h"
#include "engine/media/images/nv_file_io_device.h"

#include <QFile>
#include <QFileInfo>
#include <QImageIOHandler>
#include <QImageReader>
#include <QRect>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

// Rounds as the engine does (add 0.5, truncate) and keeps the side a usable image side: at least
// one pixel (a very long image must not scale to nothing) and within int range.
int RoundSide(double value)
{
    const double rounded = std::trunc(value + 0.5);
    if (!(rounded >= 1.0))
        return 1;
    if (rounded > double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(rounded);
}

bool HasTarget(const QSize& target)
{
    return target.width() > 0 && target.height() > 0;
}

QSize ScaledSize(const QSize& source, const QSize& target, int32_t aspectMode)
{
    QSize scaled = target;
    if (aspectMode == NV_IMAGE_ASPECT_STRETCH)
        return scaled;
    const double r = double(source.width()) / double(source.height());
    const double t = double(target.width()) / double(target.height());
    if (aspectMode == NV_IMAGE_ASPECT_FIT) {
        if (r >= t)
            scaled.setHeight(RoundSide(target.width() / r));
        else
            scaled.setWidth(RoundSide(target.height() * r));
    } else {
        if (r >= t)
            scaled.setWidth(RoundSide(target.height() * r));
        else
            scaled.setHeight(RoundSide(target.width() / r));
    }
    return scaled;
}

// TGA files carry no signature, so the content alone cannot name them: an uncompressed TGA starts
// with bytes that the icon reader takes for a cursor header. A file named ".tga" that the TGA reader
// accepts is read as TGA; any other file (and a ".tga" file that is something else) is still
// recognised by its content.
bool NamesTga(const CNvString& path)
{
    return path.endsWith(QLatin1String(".tga"), Qt::CaseInsensitive);
}

// The reader for a path: resource paths (":/") go through the engine file and an adapter device,
// every other path straight to the toolkit. Members are destroyed reader first, file last, and the
// file is closed on the way out.
class CImageSource
{
public:
    bool Open(const CNvString& path)
    {
        if (path.isEmpty())
            return false;
        if (path.startsWith(QLatin1String(":/"))) {
            m_file = std::make_unique<QFile>(path);
            if (!m_file->open(QIODevice::ReadOnly))
                return false;
            m_device = std::make_unique<CNvFileIODevice>(m_file.get());
            if (!m_device->open(QIODevice::ReadOnly))
                return false;
            if (NamesTga(path)) {
                m_reader = std::make_unique<QImageReader>(m_device.get(), QByteArrayLiteral("tga"));
                if (m_reader->canRead()) {
                    m_formatFromContent = false;
                    return true;
                }
                m_device->seek(0);
            }
            m_reader = std::make_unique<QImageReader>(m_device.get(), QByteArray());
            return true;
        }
        // A picture named by outside data may be a FIFO (whose open never returns) or a device
        // that never ends: only regular files go to the toolkit's reader.
        if (!NvIsRegularFile(path)) {
            if (QFileInfo::exists(path)) // a missing file is the caller's to report
                NvError() << "Refused image file " << path << ": not a regular file";
            return false;
        }
        if (NamesTga(path)) {
            m_reader = std::make_unique<QImageReader>(path, QByteArrayLiteral("tga"));
            if (m_reader->canRead()) {
                m_formatFromContent = false;
                return true;
            }
        }
        m_reader = std::make_unique<QImageReader>(path, QByteArray());
        return true;
    }

    QImageReader* Reader() const { return m_reader.get(); }
    // False when the format was taken from the file name (see NamesTga).
    bool FormatFromContent() const { return m_formatFromContent; }

    ~CImageSource()
    {
        m_reader.reset();
        m_device.reset();
        if (m_file)
            m_file->close();
    }

private:
    std::unique_ptr<QFile> m_file;
    std::unique_ptr<CNvFileIODevice> m_device;
    std::unique_ptr<QImageReader> m_reader;
    bool m_formatFromContent = true;
};

QSize StoredSize(QImageReader* reader)
{
    QSize size = reader->size();
    size.setHeight(std::abs(size.height()));
    return size;
}

// Lets the content, not the file name, decide the format (unless the reader was made for a format
// the content cannot show), applies the stored orientation or not, and answers the stored size
// (empty when there is no readable image).
QSize PrepareReader(QImageReader* reader, bool formatFromContent, bool autoTransform)
{
    if (formatFromContent)
        reader->setDecideFormatFromContent(true);
    reader->setAutoTransform(autoTransform);
    return StoredSize(reader);
}

QImage ReadWithReader(QImageReader* reader, bool formatFromContent, bool autoTransform,
                      const QSize& targetSize, int32_t aspectMode)
{
    if (!reader)
        return QImage();
    const QSize size = PrepareReader(reader, formatFromContent, autoTransform);
    if (size.isEmpty())
        return QImage();
    if (HasTarget(targetSize))
        reader->setScaledSize(ScaledSize(size, targetSize, aspectMode));
    return reader->read();
}

QImage ReadRegionWithReader(QImageReader* reader, bool formatFromContent, const QRect& rect,
                            const QSize& scaledSize)
{
    if (!reader)
        return QImage();
    const QSize size = PrepareReader(reader, formatFromContent, false);
    if (size.isEmpty())
        return QImage();
    if (!QRect(QPoint(0, 0), size).contains(rect))
        qWarning("ROI is out of bound!");
    reader->setClipRect(rect);
    if (HasTarget(scaledSize))
        reader->setScaledSize(scaledSize); // applied to the clipped region
    return reader->read();
}

void ReadInfoWithReader(QImageReader* reader, bool formatFromContent, SNvImageFileInfo* info)
{
    if (!reader || !info)
        return;
    if (formatFromContent)
        reader->setDecideFormatFromContent(true);
    info->format = reader->format();
    const QSize size = StoredSize(reader);
    info->width = size.width();
    info->height = size.height();
    // Quarter turns clockwise and mirror for each of the eight orientation values.
    static const int32_t kRotation[8] = {0, 0, 2, 2, 1, 1, 3, 3};
    static const int32_t kMirror[8] = {0, 1, 1, 0, 0, 1, 1, 0};
    const int transformation = int(reader->transformation()) & 7;
    info->rotation = kRotation[transformation];
    info->mirror = kMirror[transformation];
}

// Pictures the toolkit refuses (RLE-compressed TGA, formats it has no reader for) go through
// FFmpeg's image decoders before the read fails. The file is opened as the toolkit's reader opens
// it, resource paths included.
QImage DecodeFileWithFFmpeg(const CNvString& path, CNvByteArray* format = nullptr)
{
    QFile file;
    if (!NvOpenRegularFile(file, path, nullptr))
        return QImage();
    return NvDecodeImageWithFFmpeg(&file, path, format);
}

// A picture FFmpeg decoded, brought to the size the toolkit's reader would have scaled it to.
QImage ScaledToTarget(const QImage& image, const QSize& targetSize, int32_t aspectMode)
{
    if (image.isNull() || !HasTarget(targetSize))
        return image;
    return image.scaled(ScaledSize(image.size(), targetSize, aspectMode), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

} // namespace

QImage NvReadImage(const CNvString& path)
{
    return NvReadQImage(path, true, QSize(), NV_IMAGE_ASPECT_COVER);
}

QImage NvReadImageScaled(const CNvString& path, const QSize& targetSize)
{
    return NvReadQImage(path, true, targetSize, NV_IMAGE_ASPECT_COVER);
}

QImage NvReadQImage(const CNvString& path, bool autoTransform, const QSize& targetSize, int32_t aspectMode)
{
    {
        CImageSource source;
        if (!source.Open(path))
            return QImage();
        const QImage image = ReadWithReader(source.Reader(), source.FormatFromContent(), autoTransform,
                                            targetSize, aspectMode);
        if (!image.isNull())
            return image;
    }
    return ScaledToTarget(DecodeFileWithFFmpeg(path), targetSize, aspectMode);
}

QImage NvReadQImageFromBytes(const CNvByteArray& bytes, bool autoTransform, const QSize& targetSize,
                             int32_t aspectMode)
{
    if (bytes.isEmpty())
        return QImage();
    CNvByteArrayIODevice device(bytes);
    if (!device.open(QIODevice::ReadOnly))
        return QImage();
    QImage image;
    {
        QImageReader reader(&device, QByteArray());
        image = NvReadImageWithReader(&reader, autoTransform, targetSize, aspectMode);
    }
    if (!image.isNull())
        return image;
    // Without a name only formats that the content shows can be found.
    return ScaledToTarget(NvDecodeImageWithFFmpeg(&device, CNvString()), targetSize, aspectMode);
}

QImage NvReadQImageRegion(const CNvString& path, const SNvImageRegion& region, const QSize& scaledSize)
{
    if (region.right < region.left || region.bottom < region.top)
        return QImage();
    const int64_t width = int64_t(region.right) - region.left + 1;
    const int64_t height = int64_t(region.bottom) - region.top + 1;
    if (width > std::numeric_limits<int>::max() || height > std::numeric_limits<int>::max())
        return QImage();
    const QRect rect(region.left, region.top, int(width), int(height));
    {
        CImageSource source;
        if (!source.Open(path))
            return QImage();
        const QImage image =
            ReadRegionWithReader(source.Reader(), source.FormatFromContent(), rect, scaledSize);
        if (!image.isNull())
            return image;
    }
    const QImage whole = DecodeFileWithFFmpeg(path);
    if (whole.isNull())
        return QImage();
    if (!whole.rect().contains(rect))
        qWarning("ROI is out of bound!");
    const QImage part = whole.copy(rect);
    if (!HasTarget(scaledSize))
        return part;
    return part.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage NvReadImageWithReader(QImageReader* reader, bool autoTransform, const QSize& targetSize,
                             int32_t aspectMode)
{
    return ReadWithReader(reader, true, autoTransform, targetSize, aspectMode);
}

QImage NvReadImageRegionWithReader(QImageReader* reader, const QRect& rect, const QSize& scaledSize)
{
    return ReadRegionWithReader(reader, true, rect, scaledSize);
}

void NvReadImageInfo(QImageReader* reader, SNvImageFileInfo* info)
{
    ReadInfoWithReader(reader, true, info);
}

bool NvDetectImageInfo(const CNvString& path, SNvImageFileInfo* info)
{
    if (!info)
        return false;
    {
        CImageSource source;
        if (!source.Open(path))
            return false;
        ReadInfoWithReader(source.Reader(), source.FormatFromContent(), info);
        if (info->width > 0 && info->height > 0)
            return true;
    }
    // FFmpeg's image decoders learn the size only by decoding the picture.
    CNvByteArray format;
    const QImage image = DecodeFileWithFFmpeg(path, &format);
    if (image.isNull())
        return false;
    *info = SNvImageFileInfo();
    info->format = format;
    info->width = image.width();
    info->height = image.height();
    return true;
}

int32_t NvGetImageFileRotation(const CNvString& path)
{
    CNvString local = path;
    if (local.startsWith(QLatin1String("file://")))
        local.remove(0, 7);
    SNvImageFileInfo info;
    return NvDetectImageInfo(local, &info) ? info.rotation : 0;
}
