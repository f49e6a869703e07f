/*
 * Works out which part of a 360-degree image a view sees. NvPanoramaSetupView turns a field of
 * view into angular spans; the pixel size and the visible rectangle are derived from those.
 * NvPanoramaViewBounds does the main work: it rotates six edge directions of the view and takes
 * the range of their texture coordinates.
 */
#include "engine/foundation/nv_panorama_view.h"

#include <QVector3D>
#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

inline float Degrees(float radians) { return radians * 180.0f / kPi; }

// Left, top, right, bottom; v grows upwards, so the top is 1.
const CNvRectF kWholeImage(0, 1, 1, 0);

} // namespace

SNvPanoramaView NvPanoramaSetupView(float polarAngle, float azimuth, float fieldOfView, float aspectRatio)
{
    SNvPanoramaView view;
    view.polarAngle = polarAngle;
    view.azimuth = azimuth;
    view.fieldOfView = fieldOfView;
    const float fov = std::min(fieldOfView, 2.0943952f);
    view.verticalSpan = fov;
    // The cap keeps the cosine at 0.5 or above. A field of 1.047 (60 degrees) at 16:9 gives 1.047
    // * 1.778 / 0.866, about 2.15 radians.
    view.horizontalSpan = fov * aspectRatio / std::cos(fov / 2);
    return view;
}

void NvPanoramaViewPixelSize(const SNvPanoramaView& view, int32_t imageWidth, int32_t imageHeight, int32_t* width,
                             int32_t* height)
{
    if (width)
        *width = int32_t(view.horizontalSpan / kTwoPi * float(imageWidth) + 0.5f);
    if (height)
        *height = int32_t(view.verticalSpan / kPi * float(imageHeight) + 0.5f);
}

CNvRectF NvPanoramaVisibleRect(const SNvPanoramaView& view, float horizontalFactor, float verticalFactor,
                               bool wholeImage)
{
    if (wholeImage)
        return kWholeImage;
    return NvPanoramaViewBounds(view, std::fabs(verticalFactor) * view.verticalSpan,
                                std::fabs(horizontalFactor) * view.horizontalSpan);
}

CNvRectF NvPanoramaViewBounds(const SNvPanoramaView& view, float verticalAngle, float horizontalAngle)
{
    if (verticalAngle >= 2.8274333f || horizontalAngle >= 5.6548667f)
        return kWholeImage;

    const float s = std::sin(verticalAngle / 2);
    const float c = std::cos(verticalAngle / 2);
    const float sh = std::sin(horizontalAngle / 2);
    const float ch = std::cos(horizontalAngle / 2);
    const QVector3D frustum[6] = {
        {0, -s, -c},           {0, s, -c},           {-sh * c, -s, -ch * c},
        {-sh * c, s, -ch * c}, {sh * c, -s, -ch * c}, {sh * c, s, -ch * c},
    };

    CNvMatrix4x4 rotation;
    // rotate multiplies from the right, so a direction is pitched first and turned second. With
    // azimuth pi and polar angle pi/2 both angles are 0 and the view looks along -z, which lands
    // at u = 0.5, v = 0.5.
    rotation.rotate(Degrees(view.azimuth) - 180.0f, 0, 1, 0);
    rotation.rotate(90.0f - Degrees(view.polarAngle), 1, 0, 0);

    QVector3D d[6];
    float vmin = 0, vmax = 0;
    for (int i = 0; i < 6; ++i) {
        d[i] = rotation.mapVector(frustum[i]);
        const float len = d[i].length();
        // Rounding can push the quotient just past 1, where acos gives NaN.
        const float v = 1.0f - std::acos(std::clamp(d[i].y() / len, -1.0f, 1.0f)) / kPi;
        if (i == 0 || v < vmin)
            vmin = v;
        if (i == 0 || v > vmax)
            vmax = v;
    }

    const float polar = view.polarAngle;
    if (polar < 1.5707964f && polar - verticalAngle <= 0.001f)
        return CNvRectF(0, 1, 1, vmin);
    if (polar > 1.5707964f && polar + verticalAngle >= 3.1405926f)
        return CNvRectF(0, vmax, 1, 0);

    float u[6];
    for (int i = 0; i < 6; ++i) {
        // Straight up or down has no azimuth, so u is set by hand.
        if (d[i].x() == 0 && d[i].z() == 0) {
            u[i] = 1;
            continue;
        }
        const float a = std::atan2(d[i].x(), d[i].z());
        u[i] = a >= 0 ? 1.0f - a / kTwoPi : -a / kTwoPi;
    }
    // Neighbouring frustum directions far apart in u mean the view wraps around the seam.
    static const int kPairs[7][2] = {{0, 1}, {2, 3}, {4, 5}, {0, 2}, {1, 3}, {0, 4}, {1, 5}};
    bool wraps = false;
    for (const auto& pair : kPairs) {
        if (std::fabs(u[pair[0]] - u[pair[1]]) > 0.5f)
            wraps = true;
    }
    // One rectangle cannot express a range from u = 0.95 over the seam to 0.05, so a wrapping view
    // keeps the full width.
    CNvRectF r(0, vmax, 1, vmin);
    if (!wraps) {
        r.left = *std::min_element(u, u + 6);
        r.right = *std::max_element(u, u + 6);
    }
    return r;
}

// Inverse of the rotation in NvPanoramaViewBounds: the negated angles in the reverse order.
CNvMatrix4x4 NvPanoramaOrientation(float polarAngle, float azimuth)
{
    CNvMatrix4x4 m;
    m.rotate(Degrees(polarAngle) - 90.0f, 1, 0, 0);
    m.rotate(180.0f - Degrees(azimuth), 0, 1, 0);
    return m;
}
