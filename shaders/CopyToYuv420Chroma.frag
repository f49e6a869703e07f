// Two chroma samples per texel, U0 V0 U1 V1, of a 4:2:0 picture: each from the left pixel of its
// pair on the first row of its row pair, as the 4:2:2 pack takes them (CopyToYuy2), for the chroma
// rows the 4:2:0 picture keeps only.
#version 440

// Texel units: x the output texel, y the chroma row.
layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

// The parameter block, as the vertex program passes it on (std140 offsets: the block of 76 bytes
// the copier writes, in vec4 rows).
layout(location = 4) flat in vec4 vParams1;
layout(location = 5) flat in vec4 vParams2;
layout(location = 6) flat in vec4 vParams3;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    // vParams3: source row of chroma row 0, source rows per image row (1 or -1), last column.
    int row = int(vParams3.x) + int(vParams3.y) * 2 * int(vTexCoord.y);
    int x = 4 * int(vTexCoord.x);
    int last = int(vParams3.z);
    vec4 left = vec4(texelFetch(texSampler, ivec2(min(x, last), row), 0).rgb, 1.0);
    vec4 next = vec4(texelFetch(texSampler, ivec2(min(x + 2, last), row), 0).rgb, 1.0);
    fragColor = vec4(dot(left, vParams1), dot(left, vParams2), dot(next, vParams1), dot(next, vParams2));
}
