// Colour remap for half floats: as the 8-bit program without the cap at 1; a pixel with a channel
// above 1 follows, in every channel, the straight line through the table's first and last entries,
// extended beyond 1.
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

float line(float v, int channel)
{
    float e0 = texture(lutSampler, vec2(0.001953125, 0.5))[channel];
    float e255 = texture(lutSampler, vec2(0.998046875, 0.5))[channel];
    return v < 0.0 ? e0 : e0 + v * (e255 - e0);
}

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    vec3 rgb = c.rgb / max(c.a, 0.001);
    float luma = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
    rgb = luma + (rgb - luma) * ubuf.saturation;
    bool over = rgb.r > 1.0 || rgb.g > 1.0 || rgb.b > 1.0;
    vec3 mapped = over ? vec3(line(rgb.r, 0), line(rgb.g, 1), line(rgb.b, 2))
                       : vec3(entry(rgb.r, 0), entry(rgb.g, 1), entry(rgb.b, 2));
    fragColor = vec4(mapped * c.a, c.a);
}
