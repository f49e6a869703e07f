// Video echo: up to eight layers, the oldest in slot 0. Slot 0 is tinted and weighted by its opacity;
// each further layer lifts the colour underneath towards its own tinted colour (a lighten blend
// softened to 70 %) by its opacity, and adds its opacity to the coverage.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 channelGain[8];
    float opacity[8];
} ubuf;

layout(binding = 1) uniform sampler2D sampler0;
layout(binding = 2) uniform sampler2D sampler1;
layout(binding = 3) uniform sampler2D sampler2;
layout(binding = 4) uniform sampler2D sampler3;
layout(binding = 5) uniform sampler2D sampler4;
layout(binding = 6) uniform sampler2D sampler5;
layout(binding = 7) uniform sampler2D sampler6;
layout(binding = 8) uniform sampler2D sampler7;

vec4 layOver(vec4 colour, vec3 front, int slot)
{
    // Un-premultiplied colour underneath; a transparent one reads as black, not as a division by zero.
    vec3 back = colour.rgb / max(colour.a, 1e-4);
    vec3 lifted = max(front * ubuf.channelGain[slot], back);
    lifted = front + 0.7 * (lifted - front);
    float o = ubuf.opacity[slot];
    return vec4(colour.rgb + o * (lifted - colour.rgb), colour.a + o * (1.0 - colour.a));
}

void main()
{
    vec4 colour = texture(sampler0, vTexCoord);
    colour.rgb *= ubuf.channelGain[0];
    colour *= ubuf.opacity[0];
    colour = layOver(colour, texture(sampler1, vTexCoord).rgb, 1);
    colour = layOver(colour, texture(sampler2, vTexCoord).rgb, 2);
    colour = layOver(colour, texture(sampler3, vTexCoord).rgb, 3);
    colour = layOver(colour, texture(sampler4, vTexCoord).rgb, 4);
    colour = layOver(colour, texture(sampler5, vTexCoord).rgb, 5);
    colour = layOver(colour, texture(sampler6, vTexCoord).rgb, 6);
    colour = layOver(colour, texture(sampler7, vTexCoord).rgb, 7);
    fragColor = colour;
}
