// Colour remap: the straight colour (capped at 1) is saturated about its Rec. 709 luma, then each
// channel looked up in its own component of the 256-entry table; the result is premultiplied again.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    float saturation;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D lutSampler;

float entry(float v, int channel)
{
    return texture(lutSampler, vec2(clamp(v, 0.0, 1.0) * 0.99609375 + 0.001953125, 0.5))[channel];
}

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    if (c.a <= 0.0) {
        fragColor = vec4(0.0);
        return;
    }
    vec3 rgb = min(c.rgb / c.a, vec3(1.0));
    float luma = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
    rgb = luma + (rgb - luma) * ubuf.saturation;
    fragColor = vec4(vec3(entry(rgb.r, 0), entry(rgb.g, 1), entry(rgb.b, 2)) * c.a, c.a);
}
