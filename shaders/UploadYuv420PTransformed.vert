// Frame copier quad for three planes whose colour is also transformed: the upload's parameters and
// the colour transform's three rows, handed on flat (a software rasteriser reads a flat input once
// per primitive but a uniform at every pixel).
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoordY;
layout(location = 2) in vec2 texCoordU;
layout(location = 3) in vec2 texCoordV;

layout(location = 0) out vec2 vTexCoordY;
layout(location = 1) out vec2 vTexCoordU;

// std140: the upload block's rows (offset, three matrix columns, gain) then the transform's rows
// with their offsets in their last components.
layout(std140, binding = 0) uniform CopierParams
{
    vec4 p0;
    vec4 p1;
    vec4 p2;
    vec4 p3;
    vec4 p4;
    vec4 p5;
    vec4 p6;
    vec4 p7;
} params;

layout(location = 3) flat out vec4 vParams0;
layout(location = 4) flat out vec4 vParams1;
layout(location = 5) flat out vec4 vParams2;
layout(location = 6) flat out vec4 vParams3;
layout(location = 7) flat out vec4 vTransform0;
layout(location = 8) flat out vec4 vTransform1;
layout(location = 9) flat out vec4 vTransform2;

void main()
{
    vTexCoordY = texCoordY;
    vTexCoordU = texCoordU;
    vParams0 = params.p0;
    vParams1 = params.p1;
    vParams2 = params.p2;
    vParams3 = params.p3;
    vTransform0 = params.p5;
    vTransform1 = params.p6;
    vTransform2 = params.p7;
    gl_Position = vec4(pos, 0.0, 1.0);
}
