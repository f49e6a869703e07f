// Four pixels of one row per texel into their 8-bit luma, straight from the three planes of an
// 8-bit 4:2:0 picture: the Y plane of the picture in another colour description (and at an
// opacity), with no RGB texture between, so that nothing is clipped or rounded on the way.
// Chroma sample i / 2 serves pixel i, as the upload programs sample such planes. The planes go up
// packed: four luma samples a texel, and U and V interleaved (U0 V0 U1 V1 a texel), so the four
// pixels of an output texel take one luma read and one chroma read.
#version 440

// Texel units: x the output texel, y the output row (the source row of the same number).
layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

// vParams0: the output's Y' from the source's Y', U and V (and its constant).
layout(location = 3) flat in vec4 vParams0;

layout(binding = 1) uniform sampler2D planeY;
layout(binding = 2) uniform sampler2D planeUV;

void main()
{
    ivec2 at = ivec2(vTexCoord);
    ivec2 chromaAt = ivec2(at.x, at.y / 2);
    vec4 uv = texelFetch(planeUV, chromaAt, 0);
    vec2 u = uv.xz, v = uv.yw;
    // The chroma part of the luma of the two pixel pairs.
    vec2 part = u * vParams0.y + v * vParams0.z + vParams0.w;
    fragColor = texelFetch(planeY, at, 0) * vParams0.x + part.xxyy;
}
