// Four pixels of one row per texel into their 8-bit luma, straight from the three planes of an
// 8-bit 4:2:0 picture whose colour a colour transform maps: each pixel's RGB (chroma sample i / 2
// serves pixel i, as the upload programs sample such planes), limited to 0 … 1 as an uploaded
// texture holds it, transformed and limited again as a drawn texture holds it, then the output's
// luma. What drawing the picture and reading its luma back makes, without the RGB texture between.
#version 440

// Texel units: x the output texel, y the output row (the source row of the same number).
layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(location = 1) flat in vec4 vToRgb0;
layout(location = 2) flat in vec4 vToRgb1;
layout(location = 3) flat in vec4 vToRgb2;
layout(location = 4) flat in vec4 vTransform0;
layout(location = 5) flat in vec4 vTransform1;
layout(location = 6) flat in vec4 vTransform2;
layout(location = 7) flat in vec4 vToYuv0;
layout(location = 10) flat in vec4 vExtent;

layout(binding = 1) uniform sampler2D planeY;
layout(binding = 2) uniform sampler2D planeU;
layout(binding = 3) uniform sampler2D planeV;

float Luma(float y, vec2 uv)
{
    vec4 source = vec4(y, uv, 1.0);
    vec4 rgb = vec4(clamp(vec3(dot(source, vToRgb0), dot(source, vToRgb1), dot(source, vToRgb2)), 0.0, 1.0), 1.0);
    vec4 shown = vec4(clamp(vec3(dot(rgb, vTransform0), dot(rgb, vTransform1), dot(rgb, vTransform2)), 0.0, 1.0),
                      1.0);
    return dot(shown, vToYuv0);
}

vec2 Chroma(int c, int row)
{
    return vec2(texelFetch(planeU, ivec2(c, row), 0).r, texelFetch(planeV, ivec2(c, row), 0).r);
}

void main()
{
    int row = int(vTexCoord.y);
    int x = 4 * int(vTexCoord.x);
    int last = int(vExtent.z);
    int x1 = min(x + 1, last), x2 = min(x + 2, last), x3 = min(x + 3, last);
    x = min(x, last);
    int chromaRow = row / 2;
    vec2 left = Chroma(x / 2, chromaRow);
    vec2 right = Chroma(x2 / 2, chromaRow);
    fragColor = vec4(Luma(texelFetch(planeY, ivec2(x, row), 0).r, left),
                     Luma(texelFetch(planeY, ivec2(x1, row), 0).r, x1 / 2 == x / 2 ? left : right),
                     Luma(texelFetch(planeY, ivec2(x2, row), 0).r, right),
                     Luma(texelFetch(planeY, ivec2(x3, row), 0).r,
                          x3 / 2 == x2 / 2 ? right : Chroma(x3 / 2, chromaRow)));
}
