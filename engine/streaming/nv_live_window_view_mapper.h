#pragma once
// The live window's geometry, kept apart from GL so that it can be checked on its own:
// CNvLiveWindowViewMapper maps points between the timeline's canvas (centred, y up), the widget's
// view (logical pixels, top-left origin, y down) and normalized coordinates (−1…1 across the frame
// or canvas rectangle, y up); NvComputeLiveWindowQuad gives the quad a frame is drawn with.

#include "engine/foundation/nv_rect.h"
#include "engine/foundation/nv_transform.h"

#include <QPointF>

#include <cstdint>

class INvVideoFrame;

// Fill modes of the live window: 0 keep the aspect and cover (crop), 1 keep the aspect and fit
// (bars), 2 stretch.
enum : int32_t
{
    NV_LIVE_WINDOW_FILL_CROP = 0,
    NV_LIVE_WINDOW_FILL_FIT = 1,
    NV_LIVE_WINDOW_FILL_STRETCH = 2,
};

class CNvLiveWindowViewMapper
{
public:
    void SetViewSize(float width, float height);
    void SetFillMode(int32_t mode);
    // Null clears the frame rectangle. True when the frame rectangle changed, and with it every
    // mapping between canvas and view.
    bool SetFrame(INvVideoFrame* frame);
    // The frame rectangle as SetFrame computes it, for a frame of this geometry.
    void SetFrameGeometry(int32_t width, int32_t height, int32_t pixelAspectNum, int32_t pixelAspectDen,
                          int32_t proxyNum, int32_t proxyDen, int32_t rotation);
    void SetCanvasRect(const CNvRectF& rect);
    void Update();

    QPointF MapCanvasToView(const QPointF& point);
    QPointF MapViewToCanvas(const QPointF& point);
    QPointF MapNormalizedToView(const QPointF& point);
    QPointF MapViewToNormalized(const QPointF& point);

    bool IsValid() const { return m_valid; }
    const CNvRectF& FrameRect() const { return m_frameRect; }
    const CNvRectF& CanvasRect() const { return m_canvasRect; }

private:
    // The rectangle the mappings use (frame, else canvas), or false without one.
    bool CurrentRect(CNvRectF* rect) const;
    bool StoreFrameRect(const CNvRectF& rect);

    CNvTransform m_forward;
    CNvTransform m_inverse;
    bool m_valid = false;
    int32_t m_fillMode = NV_LIVE_WINDOW_FILL_CROP;
    float m_viewWidth = -1.0f;
    float m_viewHeight = -1.0f;
    CNvRectF m_frameRect;
    CNvRectF m_canvasRect;
};

// The quad of a frame of w × h (pixel aspect pn:pd, display rotation in quarter turns) drawn into a
// widget of W × H logical pixels with a fill mode: four vertices (x, y, u, v) in triangle-strip
// order, centred on the widget; topDown is the texture's orientation flag being zero (rows stored
// top-down). qw and qh receive the quad's size when given.
void NvComputeLiveWindowQuad(int32_t width, int32_t height, int32_t pixelAspectNum, int32_t pixelAspectDen,
                             int32_t rotation, float widgetWidth, float widgetHeight, int32_t fillMode,
                             bool topDown, float vertices[16], float* quadWidth = nullptr,
                             float* quadHeight = nullptr);
