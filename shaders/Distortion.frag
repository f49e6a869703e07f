// Distortion: the curve's signed 16-bit value at the line's position, interpolated between the two
// nearest of its 256 entries, moves the sample point along the shift direction.
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in float vLineProgress;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    vec2 dir;
    float intensity;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D lutSampler;

float entry(float index)
{
    vec4 e = texture(lutSampler, vec2((clamp(index, 0.0, 255.0) + 0.5) / 256.0, 0.5));
    float magnitude = e.r * 0.996108949 + e.g * 0.003891051;
    return e.b < 0.5 ? -magnitude : magnitude;
}

void main()
{
    float s = vLineProgress * 256.0 - 0.5;
    float i0 = floor(s);
    float d = mix(entry(i0), entry(i0 + 1.0), fract(s));
    fragColor = texture(texSampler, vTexCoord - d * ubuf.intensity * ubuf.dir);
}
