// Four pixels of one row per texel into their 8-bit luma, straight from the three planes of an
// 8-bit 4:2:0 picture: the Y plane of the picture in another colour description (and at an
// opacity), with no RGB texture between, so that nothing is clipped or rounded on the way.
// Chroma sample i / 2 serves pixel i, as the upload programs sample such planes.
#version 440

// Texel units: x the output texel, y the output row (the source row of the same number).
layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

// vParams0: the output's Y' from the source's Y', U and V (and its constant); vParams3.z the last
// column.
layout(location = 3) flat in vec4 vParams0;
layout(location = 6) flat in vec4 vParams3;

layout(binding = 1) uniform sampler2D planeY;
layout(binding = 2) uniform sampler2D planeU;
layout(binding = 3) uniform sampler2D planeV;

// The chroma part of the luma of the pixels served by chroma column c.
float ChromaPart(int c, int row)
{
    vec2 uv = vec2(texelFetch(planeU, ivec2(c, row), 0).r, texelFetch(planeV, ivec2(c, row), 0).r);
    return dot(uv, vParams0.yz) + vParams0.w;
}

void main()
{
    int row = int(vTexCoord.y);
    int x = 4 * int(vTexCoord.x);
    int last = int(vParams3.z);
    int x1 = min(x + 1, last), x2 = min(x + 2, last), x3 = min(x + 3, last);
    x = min(x, last);
    int chromaRow = row / 2;
    float left = ChromaPart(x / 2, chromaRow);
    float right = ChromaPart(x2 / 2, chromaRow);
    vec4 y = vec4(texelFetch(planeY, ivec2(x, row), 0).r, texelFetch(planeY, ivec2(x1, row), 0).r,
                  texelFetch(planeY, ivec2(x2, row), 0).r, texelFetch(planeY, ivec2(x3, row), 0).r);
    fragColor = y * vParams0.x + vec4(left, x1 / 2 == x / 2 ? left : right, right,
                                      x3 / 2 == x2 / 2 ? right : ChromaPart(x3 / 2, chromaRow));
}
