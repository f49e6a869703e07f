// Blend mode "soft light" of the compositor: the layer (premultiplied, times the opacity) over the backdrop
// read from bottomSampler. Both colours are un-premultiplied and scaled into 0..1 by maxLuma (5 for
// half-float output, so highlights above 1 survive) before the mode function is applied per channel.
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

float blendChannel(float x, float y)
{
    if (x <= 0.5)
        return (2.0 * x - 1.0) * (y - y * y) + y;
    // A backdrop below 0 (half floats keep colours outside the RGB cube) has no root: read as 0.
    return (2.0 * x - 1.0) * (sqrt(max(y, 0.0)) - y) + y;
}

void main()
{
    vec4 c = texture(texSampler, vTexCoord) * ubuf.opacity;
    float a = c.a;
    vec3 t = a > 0.0 ? c.rgb * ubuf.rgbGain / max(a, 0.001) : vec3(0.0);
    vec4 b = texture(bottomSampler, vBgTexCoord);
    vec3 d = b.a > 0.0 ? b.rgb / max(b.a, 0.001) : vec3(0.0);
    t /= ubuf.maxLuma;
    d /= ubuf.maxLuma;
    vec3 r = vec3(blendChannel(t.r, d.r), blendChannel(t.g, d.g), blendChannel(t.b, d.b)) * ubuf.maxLuma;
    fragColor = b * (1.0 - a) + vec4(r, 1.0) * a;
}
