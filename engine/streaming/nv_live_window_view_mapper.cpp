/*
 * Computes where a frame or canvas lies in the widget, for mapping points and for drawing. The
 * setters record view size, fill mode and rectangles and mark the cached transforms stale when a
 * value changes; the mapping calls go through Update, which rebuilds the forward and inverse
 * transforms on demand. The frame rectangle takes precedence over the canvas rectangle.
 * NvComputeLiveWindowQuad shares no state with the mapper and works out the fill modes again, so a
 * change to the fill rules has to be made in both places for clicks to match the picture.
 */
#include "engine/streaming/nv_live_window_view_mapper.h"

#include "engine/foundation/nv_centered_rect.h"
#include "engine/foundation/nv_log.h"
#include "engine/media/frames/nv_video_frame.h"

#include <algorithm>
#include <cmath>

namespace {

// Equal within a relative tolerance of 1e-5.
bool NearlyEqual(float a, float b)
{
    // Scaled by the smaller magnitude: 1920 and 1920.01 count as equal (about 1000 against 1920),
    // 1920 and 1921 do not (100000 against 1920). Zero equals only zero.
    return std::fabs(a - b) * 100000.0f <= std::min(std::fabs(a), std::fabs(b));
}

// Compares exactly, so even a tiny change of a rectangle leads to new transforms.
bool SameRect(const CNvRectF& a, const CNvRectF& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

void CNvLiveWindowViewMapper::SetViewSize(float width, float height)
{
    if (NearlyEqual(width, m_viewWidth) && NearlyEqual(height, m_viewHeight))
        return;
    m_viewWidth = width;
    m_viewHeight = height;
    m_valid = false;
}

void CNvLiveWindowViewMapper::SetFillMode(int32_t mode)
{
    if (mode == m_fillMode)
        return;
    m_fillMode = mode;
    m_valid = false;
}

bool CNvLiveWindowViewMapper::SetFrame(INvVideoFrame* frame)
{
    // An empty rectangle makes CurrentRect fall back to the canvas.
    if (!frame)
        return StoreFrameRect(CNvRectF());
    SNvImagePosition position{0, 0, 0, 0};
    SNvRational aspect{1, 1};
    SNvRational proxy{1, 1};
    frame->GetImagePosition(&position);
    frame->GetPixelAspectRatio(&aspect);
    frame->GetProxyScale(&proxy);
    // Negative sizes are clamped first, since the unsigned cast would turn −1 into 4294967295.
    CNvCenteredRect centered{uint32_t(std::max(0, position.width)), uint32_t(std::max(0, position.height)),
                             position.reserved1, position.reserved2};
    CNvRectF rect = centered.ToRectF(aspect, proxy);
    // Masking keeps quarter turns within 0 to 3, so 5 acts as 1 and −1 as 3.
    const int32_t rotation = frame->GetDisplayRotation() & 3;
    if (rotation == 1 || rotation == 3) {
        const float cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
        const float halfW = (rect.right - rect.left) / 2, halfH = (rect.top - rect.bottom) / 2;
        // A quarter turn swaps the half extents around an unchanged centre: left −960, top 540,
        // right 960, bottom −540 becomes left −540, top 960, right 540, bottom −960. Top stays
        // above bottom because y points up.
        rect = CNvRectF(cx - halfH, cy + halfW, cx + halfH, cy - halfW);
    }
    return StoreFrameRect(rect);
}

void CNvLiveWindowViewMapper::SetFrameGeometry(int32_t width, int32_t height, int32_t pixelAspectNum,
                                               int32_t pixelAspectDen, int32_t proxyNum, int32_t proxyDen,
                                               int32_t rotation)
{
    CNvCenteredRect centered{uint32_t(std::max(0, width)), uint32_t(std::max(0, height)), 0, 0};
    CNvRectF rect =
        centered.ToRectF(SNvRational{pixelAspectNum, pixelAspectDen}, SNvRational{proxyNum, proxyDen});
    // The lowest bit is set for turns 1 and 3, the two that swap width and height; this has to
    // agree with SetFrame.
    if ((rotation & 1) != 0) {
        const float cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
        const float halfW = (rect.right - rect.left) / 2, halfH = (rect.top - rect.bottom) / 2;
        rect = CNvRectF(cx - halfH, cy + halfW, cx + halfH, cy - halfW);
    }
    StoreFrameRect(rect);
}

bool CNvLiveWindowViewMapper::StoreFrameRect(const CNvRectF& rect)
{
    if (SameRect(rect, m_frameRect))
        return false;
    m_frameRect = rect;
    m_valid = false;
    return true;
}

void CNvLiveWindowViewMapper::SetCanvasRect(const CNvRectF& rect)
{
    // A transform computed from the previous canvas must not outlive it.
    if (SameRect(rect, m_canvasRect))
        return;
    m_canvasRect = rect;
    m_valid = false;
}

bool CNvLiveWindowViewMapper::CurrentRect(CNvRectF* rect) const
{
    if (!m_frameRect.isEmpty())
        *rect = m_frameRect;
    else if (!m_canvasRect.isEmpty())
        *rect = m_canvasRect;
    else
        return false;
    return true;
}

// Rebuilds both transforms if a setter has made them stale. Without a rectangle or a positive view
// size they stay the identity, and the result still counts as valid until a setter changes
// something.
void CNvLiveWindowViewMapper::Update()
{
    if (m_valid)
        return;
    CNvRectF r;
    m_forward = CNvTransform();
    m_inverse = CNvTransform();
    if (CurrentRect(&r) && m_viewWidth > 0 && m_viewHeight > 0) {
        CNvTransform t;
        // The steps act on a point from the last call to the first: move the rectangle's centre to
        // the origin, scale, flip y to point down, then move to the middle of the view.
        t.translate(m_viewWidth / 2, m_viewHeight / 2);
        t.scale(1, -1);
        float sx = m_viewWidth / (r.right - r.left);
        float sy = m_viewHeight / (r.top - r.bottom);
        // For a 1920 × 1080 rectangle in a 960 × 960 view sx is 0.5 and sy about 0.89. Fit and
        // mode 3 take 0.5 and leave bars above and below, stretch keeps both values, and the
        // remaining modes take 0.89 and cut off the sides.
        if (m_fillMode == NV_LIVE_WINDOW_FILL_FIT || m_fillMode == 3) {
            sx = sy = std::min(sx, sy);
        } else if (m_fillMode != NV_LIVE_WINDOW_FILL_STRETCH) {
            sx = sy = std::max(sx, sy);
        }
        t.scale(sx, sy);
        t.translate(-(r.left + r.right) / 2, -(r.top + r.bottom) / 2);
        m_forward = t;
        m_inverse = t.inverted();
    }
    m_valid = true;
}

QPointF CNvLiveWindowViewMapper::MapCanvasToView(const QPointF& point)
{
    Update();
    float x = 0, y = 0;
    m_forward.map(float(point.x()), float(point.y()), &x, &y);
    return QPointF(x, y);
}

QPointF CNvLiveWindowViewMapper::MapViewToCanvas(const QPointF& point)
{
    Update();
    float x = 0, y = 0;
    m_inverse.map(float(point.x()), float(point.y()), &x, &y);
    return QPointF(x, y);
}

QPointF CNvLiveWindowViewMapper::MapNormalizedToView(const QPointF& point)
{
    Update();
    CNvRectF r;
    const double nx = point.x(), ny = point.y();
    if (CurrentRect(&r)) {
        // Carries −1…1 over the rectangle: nx −1 gives left, 0 the centre, 1 right; ny runs from
        // bottom to top. The canvas transform then does the rest.
        const double cx = r.left + (r.right - r.left) * (nx + 1) / 2;
        const double cy = r.bottom + (r.top - r.bottom) * (ny + 1) / 2;
        return MapCanvasToView(QPointF(cx, cy));
    }
    if (!(m_viewWidth > 0 && m_viewHeight > 0)) {
        NvError() << "Live window size is empty!";
        return point;
    }
    // With no rectangle the normalized range spans the whole view, y flipped: in an 800 × 600 view
    // (−1, 1) gives (0, 0) and (0, 0) gives (400, 300).
    return QPointF((nx + 1) / 2 * m_viewWidth, (1 - (ny + 1) / 2) * m_viewHeight);
}

QPointF CNvLiveWindowViewMapper::MapViewToNormalized(const QPointF& point)
{
    Update();
    CNvRectF r;
    if (CurrentRect(&r)) {
        const QPointF c = MapViewToCanvas(point);
        return QPointF(2 * (c.x() - r.left) / (r.right - r.left) - 1,
                       2 * (c.y() - r.bottom) / (r.top - r.bottom) - 1);
    }
    if (!(m_viewWidth > 0 && m_viewHeight > 0)) {
        NvError() << "Live window size is empty!";
        return point;
    }
    // Inverse of the fallback in MapNormalizedToView: the view's top-left corner gives (−1, 1).
    return QPointF(2 * point.x() / m_viewWidth - 1, -(2 * point.y() / m_viewHeight - 1));
}

void NvComputeLiveWindowQuad(int32_t width, int32_t height, int32_t pixelAspectNum, int32_t pixelAspectDen,
                             int32_t rotation, float widgetWidth, float widgetHeight, int32_t fillMode,
                             bool topDown, float vertices[16], float* quadWidth, float* quadHeight)
{
    // The widget's own size stands for stretch and for geometry that would lead to a division by
    // zero.
    float qw = widgetWidth, qh = widgetHeight;
    rotation &= 3;
    if (fillMode != NV_LIVE_WINDOW_FILL_STRETCH && width > 0 && height > 0 && pixelAspectDen != 0 &&
        widgetHeight > 0) {
        // Example: 1920 × 1080 with square pixels has a ≈ 1.78; in a 960 × 960 widget crop widens
        // the quad to about 1707 × 960 and fit lowers it to 960 × 540. A quarter turn inverts a to
        // 0.5625, so that the sides trade places.
        const double par = double(pixelAspectNum) / pixelAspectDen;
        double a = par * width / height;
        if (rotation == 1 || rotation == 3)
            a = height / (par * width);
        const double widgetAspect = double(widgetWidth) / widgetHeight;
        if (fillMode == NV_LIVE_WINDOW_FILL_CROP) {
            if (a >= widgetAspect)
                qw = float(a * widgetHeight);
            else
                qh = float(widgetWidth / a);
        } else {
            if (a >= widgetAspect)
                qh = float(widgetWidth / a);
            else
                qw = float(a * widgetHeight);
        }
    }
    // t and b are the texture coordinates of the picture's top and bottom rows; everything below
    // is written in terms of them, so orientation is settled here once.
    const float t = topDown ? 0.0f : 1.0f, b = topDown ? 1.0f : 0.0f;
    // Corner order is top left, bottom left, top right, bottom right, with y up. The uv tables
    // must follow the same order.
    const float positions[8] = {-qw / 2, qh / 2, -qw / 2, -qh / 2, qw / 2, qh / 2, qw / 2, -qh / 2};
    float uv[8];
    switch (rotation) {
    case 1: {
        // One turn clockwise: the picture's top-left corner (0, t) lands on the third vertex, top
        // right. Case 3 puts it on the second, bottom left.
        const float v[8] = {0, b, 1, b, 0, t, 1, t};
        std::copy(v, v + 8, uv);
        break;
    }
    case 2: {
        const float v[8] = {1, b, 1, t, 0, b, 0, t};
        std::copy(v, v + 8, uv);
        break;
    }
    case 3: {
        const float v[8] = {1, t, 0, t, 1, b, 0, b};
        std::copy(v, v + 8, uv);
        break;
    }
    default: {
        const float v[8] = {0, t, 0, b, 1, t, 1, b};
        std::copy(v, v + 8, uv);
        break;
    }
    }
    // Interleaves position and texture coordinate into four floats, or 16 bytes, per vertex; the
    // renderer's attribute offsets and stride depend on this layout.
    for (int i = 0; i < 4; ++i) {
        vertices[i * 4 + 0] = positions[i * 2];
        vertices[i * 4 + 1] = positions[i * 2 + 1];
        vertices[i * 4 + 2] = uv[i * 2];
        vertices[i * 4 + 3] = uv[i * 2 + 1];
    }
    if (quadWidth)
        *quadWidth = qw;
    if (quadHeight)
        *quadHeight = qh;
}
