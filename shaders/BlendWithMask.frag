// The foreground where the mask's alpha is opaque, the background where it is transparent, mixed
// linearly on all four channels between; inverseMask 1 turns the mask round.
#version 440

layout(location = 0) in vec2 vBgTexCoord;
layout(location = 1) in vec2 vFgTexCoord;
layout(location = 2) in vec2 vMaskTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float inverseMask;
} ubuf;

layout(binding = 1) uniform sampler2D bgSampler;
layout(binding = 2) uniform sampler2D fgSampler;
layout(binding = 3) uniform sampler2D maskSampler;

void main()
{
    vec4 b = texture(bgSampler, vBgTexCoord);
    vec4 f = texture(fgSampler, vFgTexCoord);
    float m = texture(maskSampler, vMaskTexCoord).a;
    m = m + (1.0 - 2.0 * m) * ubuf.inverseMask;
    fragColor = b + (f - b) * m;
}
