#pragma once
// SJNCaptionStyleInfo: a simple caption look that comes with caption-style materials: text colour
// and opacity, outline, shadow and background. Colours are names QColor parses ("#RRGGBB" and the
// like); opacities are percentages 0..100. Copied by value; a default record is empty and zero.

#include <QString>
#include <cstdint>

struct SJNCaptionStyleInfo
{
    QString color;               // "color"
    int32_t opacity = 0;         // "opacity", percent
    int32_t strokeSwitch = 0;    // "strokeSwitch", non-zero: outline on
    QString strokeColor;         // "strokeColor", its own alpha is used
    int32_t strokeThickness = 0; // "strokeThickness", five times the outline width
    int32_t shadowSwitch = 0;    // "shadowSwitch", non-zero: shadow on
    QString shadowColor;         // "shadowColor"
    int32_t shadowOpacity = 0;   // "shadowOpacity", percent
    int32_t shadowFeather = 0;   // "shadowFeather", non-zero: soft shadow
    int32_t bgSwitch = 0;        // "bgSwitch", non-zero: background on
    QString bgColor;             // "bgColor"
    int32_t bgOpacity = 0;       // "bgOpacity", percent

    bool operator==(const SJNCaptionStyleInfo& o) const
    {
        return color == o.color && opacity == o.opacity && strokeSwitch == o.strokeSwitch &&
               strokeColor == o.strokeColor && strokeThickness == o.strokeThickness &&
               shadowSwitch == o.shadowSwitch && shadowColor == o.shadowColor &&
               shadowOpacity == o.shadowOpacity && shadowFeather == o.shadowFeather &&
               bgSwitch == o.bgSwitch && bgColor == o.bgColor && bgOpacity == o.bgOpacity;
    }
    bool operator!=(const SJNCaptionStyleInfo& o) const { return !(*this == o); }
};
