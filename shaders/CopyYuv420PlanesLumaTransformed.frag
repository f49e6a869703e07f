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

// A chroma sample's part of the RGB of the pixels it serves (with the constants).
vec3 ChromaPart(int c, int row)
{
    vec2 uv = vec2(texelFetch(planeU, ivec2(c, row), 0).r, texelFetch(planeV, ivec2(c, row), 0).r);
    return vec3(dot(uv, vToRgb0.yz), dot(uv, vToRgb1.yz), dot(uv, vToRgb2.yz)) +
           vec3(vToRgb0.w, vToRgb1.w, vToRgb2.w);
}

float Luma(float y, vec3 chromaPart)
{
    vec3 rgb = clamp(y * vec3(vToRgb0.x, vToRgb1.x, vToRgb2.x) + chromaPart, 0.0, 1.0);
    vec3 shown = clamp(vec3(dot(rgb, vTransform0.xyz), dot(rgb, vTransform1.xyz), dot(rgb, vTransform2.xyz)) +
                           vec3(vTransform0.w, vTransform1.w, vTransform2.w),
                       0.0, 1.0);
    return dot(shown, vToYuv0.xyz) + vToYuv0.w;
}

void main()
{
    int row = int(vTexCoord.y);
    int x = 4 * int(vTexCoord.x);
    int last = int(vExtent.z);
    int x1 = min(x + 1, last), x2 = min(x + 2, last), x3 = min(x + 3, last);
    x = min(x, last);
    int chromaRow = row / 2;
    vec3 left = ChromaPart(x / 2, chromaRow);
    vec3 right = ChromaPart(x2 / 2, chromaRow);
    fragColor = vec4(Luma(texelFetch(planeY, ivec2(x, row), 0).r, left),
                     Luma(texelFetch(planeY, ivec2(x1, row), 0).r, x1 / 2 == x / 2 ? left : right),
                     Luma(texelFetch(planeY, ivec2(x2, row), 0).r, right),
                     Luma(texelFetch(planeY, ivec2(x3, row), 0).r,
                          x3 / 2 == x2 / 2 ? right : ChromaPart(x3 / 2, chromaRow)));
}
