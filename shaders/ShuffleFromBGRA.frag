// BGRA bytes reordered to RGBA, colour times rgbGain.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

// The parameter block, as the vertex program passes it on (std140 offsets: the block of 76 bytes
// the copier writes, in vec4 rows).
layout(location = 3) flat in vec4 vParams0;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    float rgbGain = vParams0.x;
    vec4 c = texture(texSampler, vTexCoord);
    vec4 p = vec4(c.b, c.g, c.r, c.a);
    p.rgb *= rgbGain;
    fragColor = p;
}
