/*
 * Keeps a QImage and, once drawing is asked for, a QPainter bound to it. Create makes the image,
 * GetPainter and Transform prepare the painter, while Fill and FillBorder write pixels directly
 * and ignore its transform. Because the painter points at the image member, it is deleted before
 * that member is replaced or destroyed.
 */
#include "engine/media/images/nv_canvas_image.h"

#include "engine/foundation/nv_log.h"
#include "engine/media/images/nv_qimage_video_frame.h"

#include <QColor>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>

CNvCanvasImage::CNvCanvasImage(const CNvCanvasImage& other) : m_kind(other.m_kind), m_image(other.m_image) {}

CNvCanvasImage& CNvCanvasImage::operator=(const CNvCanvasImage& other)
{
    if (this == &other)
        return *this;
    // The painter must end before m_image is replaced, since it is bound to the old pixels; the
    // next GetPainter makes one for the new image.
    DeletePainter();
    m_kind = other.m_kind;
    m_image = other.m_image;
    return *this;
}

CNvCanvasImage::~CNvCanvasImage()
{
    DeletePainter();
}

void CNvCanvasImage::DeletePainter()
{
    delete m_painter;
    m_painter = nullptr;
}

CNvCanvasImage CNvCanvasImage::Create(int32_t width, int32_t height)
{
    CNvCanvasImage canvas;
    if (width < 1 || height < 1)
        return canvas;
    canvas.m_image = QImage(width, height, QImage::Format_RGBA8888_Premultiplied);
    if (canvas.m_image.isNull())
        return canvas; // the pixels could not be had: stays empty
    canvas.m_kind = PremultipliedRgba;
    return canvas;
}

bool CNvCanvasImage::GetPainter()
{
    if (IsNull())
        return false;
    if (!m_painter)
        m_painter = new QPainter(&m_image);
    return true;
}

bool CNvCanvasImage::Transform(float x, float y, float width, float height)
{
    if (!GetPainter())
        return false;
    QTransform transform;
    // QTransform applies the later call first: a point is moved by -x, -y and then scaled. On an
    // image 200 wide with x 10 and width 100, 60 becomes 50 and then 100.
    transform.scale(double(m_image.width()) / width, double(m_image.height()) / height);
    transform.translate(-x, -y);
    m_painter->setWorldTransform(transform, false);
    return true;
}

void CNvCanvasImage::Fill(const float colour[4])
{
    if (IsNull())
        return;
    m_image.fill(QColor::fromRgbF(colour[0], colour[1], colour[2], colour[3]));
}

void CNvCanvasImage::FillBorder(const float colour[4])
{
    if (IsNull() || m_image.width() <= 0 || m_image.height() <= 0)
        return;
    const QImage::Format format = m_image.format();
    if (format != QImage::Format_RGBX8888 && format != QImage::Format_RGBA8888 &&
        format != QImage::Format_RGBA8888_Premultiplied) {
        NvDebug() << "FillBorder: Unsupported image format!";
        return;
    }

    // Red 1.0 at alpha 0.5 is stored as 128 in a premultiplied image (127.5 rounded up) and as 255
    // in the other two formats.
    const float a = colour[3];
    const bool premultiplied = format == QImage::Format_RGBA8888_Premultiplied;
    // A value outside 0..1 saturates instead of wrapping (a float beyond a byte's range has no
    // defined byte value).
    auto toByte = [](float value) { return uint8_t(std::clamp(std::trunc(value + 0.5f), 0.0f, 255.0f)); };
    uint8_t bytes[4];
    for (int i = 0; i < 3; ++i)
        bytes[i] = toByte(premultiplied ? a * colour[i] * 255.0f : colour[i] * 255.0f);
    bytes[3] = toByte(a * 255.0f);
    uint32_t pixel;
    // Copying the bytes keeps R, G, B, A in memory order whatever the machine's byte order.
    std::memcpy(&pixel, bytes, sizeof(pixel));

    const int width = m_image.width();
    const int height = m_image.height();
    // The non-const scanLine detaches shared pixels, so canvases copied earlier keep their
    // picture.
    auto row = [this](int y) { return reinterpret_cast<uint32_t*>(m_image.scanLine(y)); };
    uint32_t* first = row(0);
    uint32_t* last = row(height - 1);
    for (int x = 0; x < width; ++x) {
        first[x] = pixel;
        last[x] = pixel;
    }
    for (int y = 0; y < height; ++y) {
        uint32_t* line = row(y);
        line[0] = pixel;
        line[width - 1] = pixel;
    }
}

void CNvCanvasImage::ToVideoFrame(INvVideoFrame** out) const
{
    if (!out)
        return;
    *out = nullptr;
    if (!IsNull())
        NvCreateQImageVideoFrame(m_image, 0, out);
}

QImage NvGetImageOfImageRecord(const CNvCanvasImage& canvas)
{
    if (canvas.IsNull())
        return QImage();
    return canvas.Image();
}
