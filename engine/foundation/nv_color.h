#pragma once
// SNvColor: an effect colour as four single-precision components (red, green, blue, alpha), each
// meant to lie in 0..1. Caption, sticker and effect parameters exchange colours in this form.

struct SNvColor
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    bool operator==(const SNvColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const SNvColor& o) const { return !(*this == o); }
};
