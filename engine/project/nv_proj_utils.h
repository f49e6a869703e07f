#pragma once
// Helpers shared by the caption, sticker and compound-caption objects and their description
// readers: fitting content into a scene by fill mode, where a point lands when a rotation or scale
// about an anchor changes, and two small readers of storyboard description texts.

#include "engine/foundation/nv_types.h"

#include <QSet>

enum ENvFillMode : int32_t
{
    NV_FILL_MODE_PAN_AND_SCAN = 0,
    NV_FILL_MODE_LETTER_BOX = 1,
    NV_FILL_MODE_STRETCH = 2,
};

// The scales that fit content into a scene whose width is first made square by the pixel aspect:
// letter box fits inside, stretch fills each axis, pan and scan (and any other mode) covers. A
// size or pixel aspect part of 0 or below gives scale 1 on both axes.
void NvFitSizeByFillMode(int32_t contentWidth, int32_t contentHeight, int32_t fillMode, int32_t sceneWidth,
                         int32_t sceneHeight, int32_t pixelAspectNum, int32_t pixelAspectDen, float* scaleX,
                         float* scaleY);

// Where the point that the transform (anchor, scale, translation, rotation in degrees) placed at
// `point` lands when the scale is multiplied by `scaleFactor` and `rotationDelta` degrees are added.
// Writes and returns `out`.
float* NvComputeTransformAroundPoint(float out[2], float anchorX, float anchorY, float scaleX, float scaleY,
                                     float translationX, float translationY, float rotation, const float point[2],
                                     float scaleFactor, float rotationDelta);

// The opening tag of the first element of that name (from '<' to its closing '>', attributes and
// all), or an empty string. The name must end at whitespace, '/' or '>' ("text" does not match
// "<textStyle"), and a '>' inside a quoted attribute value does not end the tag.
CNvString& NvFindXmlElement(CNvString& out, const CNvString& text, const CNvString& name);
// The same search as positions: *start at its '<', *end one past its closing '>'. False (both
// untouched) when there is no such complete tag.
bool NvFindXmlElementRange(const CNvString& text, const CNvString& name, int* start, int* end);

// The attributes of the text's first element whose qualified names are in `names` (first occurrence
// kept); empty when the text has no element or is not XML up to it.
CNvHash<CNvString, CNvString>& NvParseXmlElementAttributes(CNvHash<CNvString, CNvString>& out, const CNvString& text,
                                                          const QSet<CNvString>& names);
