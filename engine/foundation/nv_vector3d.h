#pragma once
// 3D vector helpers with the conventions of Qt's QVector3D.

struct SNvVector3D
{
    float x;
    float y;
    float z;
};

SNvVector3D NvCrossProduct(const SNvVector3D& a, const SNvVector3D& b);
float NvDotProduct(const SNvVector3D& a, const SNvVector3D& b);
// Squares summed in double, the root narrowed to float.
float NvVector3DLength(const SNvVector3D& v);
// A unit-length vector stays as it is; a zero-length one stays unchanged (in place) or becomes zero.
void NvVector3DNormalize(SNvVector3D* v);
SNvVector3D NvVector3DNormalized(const SNvVector3D& v);
// The normalised cross product.
SNvVector3D NvVector3DNormal(const SNvVector3D& a, const SNvVector3D& b);
