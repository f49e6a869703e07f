// Blend mode "multiply" of the compositor for half-float output: the un-premultiplied layer colour,
// capped at 1, times the un-premultiplied backdrop, over the backdrop. Unlike the other modes it
// applies neither the RGB gain nor the luminance scale: multiplying by a colour of at most 1 can
// only darken, so the backdrop's own range is kept.
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in vec2 vBgTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    mat4 mvp;
    float opacity;
    float rgbGain;
    float maxLuma;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D bottomSampler;

void main()
{
    vec4 c = texture(texSampler, vTexCoord) * ubuf.opacity;
    float a = c.a;
    vec3 t = a > 0.0 ? c.rgb / max(a, 0.001) : vec3(0.0);
    vec4 b = texture(bottomSampler, vBgTexCoord);
    vec3 d = b.a > 0.0 ? b.rgb / max(b.a, 0.001) : vec3(0.0);
    vec3 r = min(t, vec3(1.0)) * d;
    fragColor = b * (1.0 - a) + vec4(r, 1.0) * a;
}
