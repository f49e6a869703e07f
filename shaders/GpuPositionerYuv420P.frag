// The placed picture read straight from its 8-bit 4:2:0 planes (luma; U and V side by side) as the
// positioner reads the picture's upload with linear filtering: each of the four texels the filter
// mixes is converted with the chroma sample its upload gives it (chroma sample i / 2 serves pixel
// i) and limited to 0 … 1 as the upload's RGBA8 texture would hold it (a half-float target keeps
// colours outside the RGB cube instead), then the four are mixed in the filter's weights, in
// floating point (no 8-bit rounding between the upload and the filter).
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in float vOffsetOpacity;
layout(location = 2) flat in vec4 vSizes;
layout(location = 3) flat in vec4 vOffsets;
layout(location = 4) flat in vec4 vColumn0;
layout(location = 5) flat in vec4 vColumn1;
layout(location = 6) flat in vec4 vColumn2;

layout(location = 0) out vec4 fragColor;

layout(binding = 1) uniform sampler2D planeY;
layout(binding = 2) uniform sampler2D planeUV; // U and V side by side

void main()
{
    // The filter's lower texel and weight in each direction, and the chroma samples of the lower
    // and the next texel (the same one when the lower texel is even). Texels past the edge are the
    // edge's, as the upload's texture is sampled.
    vec2 p = vTexCoord * vSizes.xy - 0.5;
    vec2 lower = floor(p);
    vec2 f = p - lower;
    vec2 halfLower = lower * 0.5;
    vec2 chromaLower = floor(halfLower);
    vec2 chromaUpper = chromaLower + (halfLower - chromaLower) * 2.0;
    ivec2 lumaLast = ivec2(vSizes.xy) - 1, chromaLast = ivec2(1.0 / vSizes.zw + 0.5) - 1;
    ivec2 l0 = clamp(ivec2(lower), ivec2(0), lumaLast), l1 = clamp(ivec2(lower) + 1, ivec2(0), lumaLast);
    ivec2 c0 = clamp(ivec2(chromaLower), ivec2(0), chromaLast), c1 = clamp(ivec2(chromaUpper), ivec2(0), chromaLast);
    // The four texels (lower, lower), (upper, lower), (lower, upper), (upper, upper).
    vec4 luma = vec4(texelFetch(planeY, l0, 0).r, texelFetch(planeY, ivec2(l1.x, l0.y), 0).r,
                     texelFetch(planeY, ivec2(l0.x, l1.y), 0).r, texelFetch(planeY, l1, 0).r) - vOffsets.x;
    vec2 uv00 = texelFetch(planeUV, c0, 0).rg, uv10 = texelFetch(planeUV, ivec2(c1.x, c0.y), 0).rg;
    vec2 uv01 = texelFetch(planeUV, ivec2(c0.x, c1.y), 0).rg, uv11 = texelFetch(planeUV, c1, 0).rg;
    vec4 cu = vec4(uv00.x, uv10.x, uv01.x, uv11.x) - vOffsets.y;
    vec4 cv = vec4(uv00.y, uv10.y, uv01.y, uv11.y) - vOffsets.z;
    float gain = vColumn0.w;
    // w of the second column: 1 when the target is half float, which keeps colours outside 0 … 1.
    float low = vColumn1.w > 0.5 ? -65504.0 : 0.0, high = vColumn1.w > 0.5 ? 65504.0 : 1.0;
    vec4 r = clamp((luma * vColumn0.x + cu * vColumn1.x + cv * vColumn2.x) * gain, low, high);
    vec4 g = clamp((luma * vColumn0.y + cu * vColumn1.y + cv * vColumn2.y) * gain, low, high);
    vec4 b = clamp((luma * vColumn0.z + cu * vColumn1.z + cv * vColumn2.z) * gain, low, high);
    vec4 weights = vec4((1.0 - f.x) * (1.0 - f.y), f.x * (1.0 - f.y), (1.0 - f.x) * f.y, f.x * f.y);
    vec3 rgb = vec3(dot(r, weights), dot(g, weights), dot(b, weights));
    fragColor = vec4(rgb, 1.0) * (vOffsets.w * vOffsetOpacity);
}
