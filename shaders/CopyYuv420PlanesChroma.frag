// Two chroma samples per texel, U0 V0 U1 V1, straight from the three planes of an 8-bit 4:2:0
// picture into another colour description (and opacity): each from its own chroma sample and the
// luma of the left pixel of its pair on the first row of its row pair, the pixel the RGB read-back
// takes its chroma from.
#version 440

// Texel units: x the output texel, y the chroma row.
layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

// vParams1, vParams2: the output's U and V from the source's Y', U and V (and their constants);
// vParams3.z the last column.
layout(location = 4) flat in vec4 vParams1;
layout(location = 5) flat in vec4 vParams2;
layout(location = 6) flat in vec4 vParams3;

layout(binding = 1) uniform sampler2D planeY;
layout(binding = 2) uniform sampler2D planeU;
layout(binding = 3) uniform sampler2D planeV;

vec4 Sample(int x, int chromaRow)
{
    return vec4(texelFetch(planeY, ivec2(x, 2 * chromaRow), 0).r, texelFetch(planeU, ivec2(x / 2, chromaRow), 0).r,
                texelFetch(planeV, ivec2(x / 2, chromaRow), 0).r, 1.0);
}

void main()
{
    int chromaRow = int(vTexCoord.y);
    int x = 4 * int(vTexCoord.x);
    int last = int(vParams3.z);
    vec4 left = Sample(min(x, last), chromaRow);
    vec4 next = Sample(min(x + 2, last), chromaRow);
    fragColor = vec4(dot(left, vParams1), dot(left, vParams2), dot(next, vParams1), dot(next, vParams2));
}
