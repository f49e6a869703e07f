// Definition's adjustment: every value's square root pushed away from the square root of the local
// mean by 30 times the contrast amount (weighted by r(1 - r)) and squared back, once on the YIQ luma
// and once per channel, mixed 1:3; the result mixed over the input by the intensity, alpha kept.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float intensity;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D meanSampler;
layout(binding = 3) uniform sampler2D contrastSampler;

float push(float x, float meanRoot, float c)
{
    float r = sqrt(max(x, 0.0));
    float d = r * (1.0 - r);
    float y = clamp(r + d * (-c) * (meanRoot - r), 0.0, 1.0);
    return y * y;
}

void main()
{
    vec4 colour = texture(texSampler, vTexCoord);
    float m = texture(meanSampler, vTexCoord).r;
    float c = 30.0 * texture(contrastSampler, vTexCoord).r;
    float meanRoot = sqrt(max(m, 0.0));
    vec3 rgb = colour.rgb;

    float y = 0.299 * rgb.r + 0.587 * rgb.g + 0.114 * rgb.b;
    float i = 0.5959 * rgb.r - 0.2746 * rgb.g - 0.3213 * rgb.b;
    float q = 0.2115 * rgb.r - 0.5227 * rgb.g + 0.3112 * rgb.b;
    y = clamp(push(y, meanRoot, c), 0.0, 1.0);
    vec3 luma = clamp(vec3(y + 0.956 * i + 0.619 * q, y - 0.272 * i - 0.647 * q, y - 1.106 * i + 1.703 * q), 0.0, 1.0);
    vec3 channels = clamp(vec3(push(rgb.r, meanRoot, c), push(rgb.g, meanRoot, c), push(rgb.b, meanRoot, c)), 0.0, 1.0);
    vec3 adjusted = mix(channels, luma, 0.25);
    fragColor = vec4(mix(rgb, adjusted, ubuf.intensity), colour.a);
}
