#pragma once
// Single-precision 2D points and vectors of the vector-graphics and text code.

struct CNvPointF
{
    float x = 0.f;
    float y = 0.f;
};

struct CNvVector2D
{
    float x = 0.f;
    float y = 0.f;
};
