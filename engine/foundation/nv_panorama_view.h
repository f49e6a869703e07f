#pragma once
// View geometry of 360-degree equirectangular panoramas: which part of the source image a view
// direction and field of view sees.

#include "engine/foundation/nv_rect.h"

#include <QMatrix4x4>

using CNvMatrix4x4 = QMatrix4x4;

struct SNvPanoramaView
{
    float polarAngle;     // radians, 0 looking straight up, π/2 at the horizon
    float azimuth;        // radians
    float verticalSpan;   // radians
    float horizontalSpan; // radians
    float fieldOfView;    // radians, as asked
};

// The field of view is clamped to 120 degrees.
SNvPanoramaView NvPanoramaSetupView(float polarAngle, float azimuth, float fieldOfView, float aspectRatio);
void NvPanoramaViewPixelSize(const SNvPanoramaView& view, int32_t imageWidth, int32_t imageHeight, int32_t* width,
                             int32_t* height);
CNvRectF NvPanoramaVisibleRect(const SNvPanoramaView& view, float horizontalFactor, float verticalFactor,
                               bool wholeImage);
// The part of the image the view sees, in texture coordinates (0–1, v = 1 at the top row).
CNvRectF NvPanoramaViewBounds(const SNvPanoramaView& view, float verticalAngle, float horizontalAngle);
CNvMatrix4x4 NvPanoramaOrientation(float polarAngle, float azimuth);
