#pragma once
// The value syntax every reader of storyboard, caption, sticker and package description files
// shares: numbers, booleans, colours and vectors written as comma-separated numbers, and the text
// forms written back. Free functions without state, callable from any thread. Nothing here fails
// loudly: text that does not parse reads as 0 or false, as the description formats define.

#include "engine/foundation/nv_color.h"

#include <QString>
#include <QStringRef>

struct SNvVec2f
{
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const SNvVec2f& o) const { return x == o.x && y == o.y; }
};

struct SNvVec3f
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    bool operator==(const SNvVec3f& o) const { return x == o.x && y == o.y && z == o.z; }
};

// Base-10 integer: surrounding white space allowed, nothing else; outside int32 or not a number
// gives false and 0.
bool NvParseDescriptionInt(QStringView text, int* value);
// Locale-independent float: surrounding white space allowed, nothing else; overflow, or a finite
// value beyond the float range, is not a number (0). Infinite or NaN spellings are not numbers.
bool NvParseDescriptionFloat(QStringView text, float* value);

// Empty is false; an integer is true when not 0; otherwise exactly "true" or "yes" in any case.
bool NvStringToBool(const QString& text);
bool NvStringRefToBool(const QStringRef& text);

// Comma-separated floats, empty parts dropped, a part that is no number reads 0, missing parts 0.
SNvColor NvStringToColor(const QString& text);
SNvColor NvStringRefToColor(const QStringRef& text);
SNvVec2f NvStringRefToVec2(const QStringRef& text);
SNvVec3f NvStringRefToVec3(const QStringRef& text);

// "r,g,b,a", each component in the %g style with six significant digits.
QString NvColorToString(const SNvColor& color);
// Alignment codes 0..5: "left", "center", "right", "top", "bottom", "vcenter"; others "left".
QString NvAlignmentName(int alignment);
QString NvLetterSpacingTypeName(bool absolute);
