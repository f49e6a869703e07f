// Two chroma samples per texel, U0 V0 U1 V1, straight from the three planes of an 8-bit 4:2:0
// picture into another colour description (and opacity): each from its own chroma sample and the
// luma of the left pixel of its pair on the first row of its row pair, the pixel the RGB read-back
// takes its chroma from. The planes go up packed (four luma samples a texel; U and V interleaved,
// U0 V0 U1 V1 a texel): an output texel's two samples take one luma read and one chroma read.
#version 440

// Texel units: x the output texel, y the chroma row.
layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

// vParams1, vParams2: the output's U and V from the source's Y', U and V (and their constants).
layout(location = 4) flat in vec4 vParams1;
layout(location = 5) flat in vec4 vParams2;

layout(binding = 1) uniform sampler2D planeY;
layout(binding = 2) uniform sampler2D planeUV;

void main()
{
    ivec2 at = ivec2(vTexCoord);
    // Luma samples 0 and 2 of the texel are the left pixels of the two pairs.
    vec2 y = texelFetch(planeY, ivec2(at.x, 2 * at.y), 0).rb;
    vec4 uv = texelFetch(planeUV, at, 0);
    vec2 u = uv.xz, v = uv.yw;
    vec2 outU = y * vParams1.x + u * vParams1.y + v * vParams1.z + vParams1.w;
    vec2 outV = y * vParams2.x + u * vParams2.y + v * vParams2.z + vParams2.w;
    fragColor = vec4(outU.x, outV.x, outU.y, outV.y);
}
