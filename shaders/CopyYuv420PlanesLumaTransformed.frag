// Four pixels of one row per texel into their 8-bit luma, straight from the three planes of an
// 8-bit 4:2:0 picture whose colour a colour transform maps: each pixel's RGB (chroma sample i / 2
// serves pixel i, as the upload programs sample such planes), limited to 0 … 1 as an uploaded
// texture holds it, transformed and limited again as a drawn texture holds it, then the output's
// luma. What drawing the picture and reading its luma back makes, without the RGB texture between.
// The planes go up packed (four luma samples a texel; U and V interleaved, U0 V0 U1 V1 a texel):
// the four pixels take one luma read and one chroma read.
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

layout(binding = 1) uniform sampler2D planeY;
layout(binding = 2) uniform sampler2D planeUV;

// A chroma sample's part of the RGB of the pixels it serves (with the constants).
vec3 ChromaPart(float u, float v)
{
    vec2 uv = vec2(u, v);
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
    ivec2 at = ivec2(vTexCoord);
    ivec2 chromaAt = ivec2(at.x, at.y / 2);
    vec4 uv = texelFetch(planeUV, chromaAt, 0);
    vec2 u = uv.xz, v = uv.yw;
    vec4 y = texelFetch(planeY, at, 0);
    vec3 left = ChromaPart(u.x, v.x);
    vec3 right = ChromaPart(u.y, v.y);
    fragColor = vec4(Luma(y.x, left), Luma(y.y, left), Luma(y.z, right), Luma(y.w, right));
}
