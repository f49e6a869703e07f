#pragma once
// A small drawing surface: a premultiplied RGBA QImage with a painter made on first use. Frame
// sequences compose their pictures on it and caption glyphs are rasterised on it; its picture can
// be handed out as a frame. A canvas belongs to one thread at a time.

#include "engine/media/frames/nv_video_frame.h"

#include <QImage>

class QPainter;

class CNvCanvasImage
{
public:
    enum EKind : int32_t
    {
        Empty = -1,
        PremultipliedRgba = 2,
    };

    CNvCanvasImage() = default;
    // Copies share the pixels and never the painter.
    CNvCanvasImage(const CNvCanvasImage& other);
    CNvCanvasImage& operator=(const CNvCanvasImage& other);
    ~CNvCanvasImage();

    // An empty canvas when a side is below 1; else an RGBA8888_Premultiplied image of that size
    // whose pixels are not initialised.
    static CNvCanvasImage Create(int32_t width, int32_t height);

    bool IsNull() const { return m_kind == Empty; }
    int32_t Kind() const { return m_kind; }
    const QImage& Image() const { return m_image; }
    // The pixels for writing (the canvas's own image; copies made earlier keep theirs).
    QImage& MutableImage() { return m_image; }

    // Makes the painter when there is none; false for an empty canvas.
    bool GetPainter();
    QPainter* Painter() const { return m_painter; }
    // Sets the painter's world transform so that the rectangle covers the whole image.
    bool Transform(float x, float y, float width, float height);
    // Colours are four floats r, g, b, a in 0..1.
    void Fill(const float colour[4]);
    // Writes the colour into the outermost rows and columns (RGBA8888 family only).
    void FillBorder(const float colour[4]);
    // The picture as a host frame; nothing for an empty canvas.
    void ToVideoFrame(INvVideoFrame** out) const;

private:
    void DeletePainter();

    int32_t m_kind = Empty;
    QImage m_image;
    QPainter* m_painter = nullptr;
};

// A copy of the canvas image, or a null image for an empty canvas.
QImage NvGetImageOfImageRecord(const CNvCanvasImage& canvas);
