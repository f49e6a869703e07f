// Frame copier quad: position as given, one texture coordinate and the parameters passed on.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTexCoord;

// The pass's parameters, whatever the pass: every parameter block of the copier's fragment
// programs fits these 76 bytes (std140). They reach the fragment programs as flat inputs: a
// software rasteriser reads a flat input once per primitive but a uniform at every pixel.
layout(std140, binding = 0) uniform CopierParams
{
    vec4 p0;
    vec4 p1;
    vec4 p2;
    vec4 p3;
    vec3 p4;
} params;

layout(location = 3) flat out vec4 vParams0;
layout(location = 4) flat out vec4 vParams1;
layout(location = 5) flat out vec4 vParams2;
layout(location = 6) flat out vec4 vParams3;
layout(location = 7) flat out vec3 vParams4;

void main()
{
    vTexCoord = texCoord;
    vParams0 = params.p0;
    vParams1 = params.p1;
    vParams2 = params.p2;
    vParams3 = params.p3;
    vParams4 = params.p4;
    gl_Position = vec4(pos, 0.0, 1.0);
}
