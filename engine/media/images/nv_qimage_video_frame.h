#pragma once
// Decoded still images as engine frames. A CNvQImageVideoFrame holds a shallow copy of a QImage and
// presents its pixels as plane 0 without copying them. The frame never writes to the image and
// never asks it for writable bits, so the pixels stay shared with the image it was made from and
// are never detached (copied) behind anybody's back.

#include "engine/media/frames/nv_base_video_frame.h"

#include <QImage>

class CNvQImageVideoFrame : public CNvBaseVideoFrame
{
public:
    CNvQImageVideoFrame(const QImage& image, int32_t pixelFormat, int32_t displayRotation);

    NvResult GetPlanes(SNvVideoFramePlanes* out) override;
    CZebTexture* GetTexture() override { return nullptr; }

    const QImage& Image() const { return m_image; }

protected:
    ~CNvQImageVideoFrame() override = default;

private:
    const QImage m_image;
};

// Wraps the image as a host frame: RGB32 and ARGB32 (premultiplied or not) become BGRA, the
// RGBA8888 family RGBA, Grayscale8 GRAY8; straight-alpha images (ARGB32, RGBA8888) and Grayscale8
// carry "non-premul" = true; any other format is first converted to RGBA8888_Premultiplied. A null
// out pointer does nothing; a null image gives no frame; an invalid image logs "Invalid QImage!".
void NvCreateQImageVideoFrame(const QImage& image, int32_t displayRotation, INvVideoFrame** out);
// The same, after clearing the out pointer.
void NvCreateVideoFrameFromImage(const QImage& image, int32_t displayRotation, INvVideoFrame** out);
