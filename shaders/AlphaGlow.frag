// Alpha glow, final pass: the glow colour weighted by the blurred edge's alpha and the intensity,
// drawn under the premultiplied input (the input covers the glow where it is opaque).
#version 440

layout(location = 0) in vec2 vBgTexCoord;
layout(location = 1) in vec2 vFgTexCoord;
layout(location = 2) in vec2 vMaskTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 glowColor;
    float intensity;
} ubuf;

layout(binding = 1) uniform sampler2D bgSampler;
layout(binding = 2) uniform sampler2D fgSampler;
layout(binding = 3) uniform sampler2D maskSampler;

void main()
{
    vec4 s = texture(bgSampler, vBgTexCoord);
    // Both glow slots hold the same blurred mask.
    float m = 0.5 * (texture(fgSampler, vFgTexCoord).a + texture(maskSampler, vMaskTexCoord).a);
    float g = clamp(m * ubuf.intensity, 0.0, 1.0);
    fragColor = s + (1.0 - s.a) * vec4(ubuf.glowColor * g, g);
}
