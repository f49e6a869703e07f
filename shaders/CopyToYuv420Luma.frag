// Four pixels of one row per texel into their 8-bit luma: the Y plane of a 4:2:0 picture, read
// back row for row. Samples the same texels and computes the same sums as CopyToYuy2.
#version 440

// Texel units: x the output texel, y the output row.
layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

// The parameter block, as the vertex program passes it on (std140 offsets: the block of 76 bytes
// the copier writes, in vec4 rows).
layout(location = 3) flat in vec4 vParams0;
layout(location = 6) flat in vec4 vParams3;

layout(binding = 1) uniform sampler2D texSampler;

float Luma(ivec2 at)
{
    return dot(vec4(texelFetch(texSampler, at, 0).rgb, 1.0), vParams0);
}

void main()
{
    // vParams3: source row of output row 0, source rows per output row (1 or -1), last column.
    int row = int(vParams3.x) + int(vParams3.y) * int(vTexCoord.y);
    int x = 4 * int(vTexCoord.x);
    int last = int(vParams3.z);
    fragColor = vec4(Luma(ivec2(min(x, last), row)), Luma(ivec2(min(x + 1, last), row)),
                     Luma(ivec2(min(x + 2, last), row)), Luma(ivec2(min(x + 3, last), row)));
}
