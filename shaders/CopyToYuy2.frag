// Two pixels per texel into packed 8-bit Y0 U Y1 V.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

// The parameter block, as the vertex program passes it on (std140 offsets: the block of 76 bytes
// the copier writes, in vec4 rows).
layout(location = 3) flat in vec4 vParams0;
layout(location = 4) flat in vec4 vParams1;
layout(location = 5) flat in vec4 vParams2;
layout(location = 6) flat in vec4 vParams3;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 coeffY = vParams0;
    vec4 coeffU = vParams1;
    vec4 coeffV = vParams2;
    float sPerHalfTexel = vParams3.x;
    vec3 left = texture(texSampler, vec2(vTexCoord.x - sPerHalfTexel, vTexCoord.y)).rgb;
    vec3 right = texture(texSampler, vec2(vTexCoord.x + sPerHalfTexel, vTexCoord.y)).rgb;
    vec4 texel = vec4(dot(vec4(left, 1.0), coeffY), dot(vec4(left, 1.0), coeffU),
                       dot(vec4(right, 1.0), coeffY), dot(vec4(left, 1.0), coeffV));
    fragColor = texel;
}
