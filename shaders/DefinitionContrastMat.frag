// Definition's contrast amount per cell: the mean spread over the local spread (at most 1) to the power
// 1.15, raised in bright cells by the highlight boost; a tenth of it in all four channels.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float highlightBoost;
} ubuf;

layout(binding = 1) uniform sampler2D meanSampler;
layout(binding = 2) uniform sampler2D stdSampler;
layout(binding = 3) uniform sampler2D meanStdSampler;

void main()
{
    float m = texture(meanSampler, vTexCoord).r;
    float s = texture(stdSampler, vTexCoord).r;
    float ms = texture(meanStdSampler, vTexCoord).r;
    float k = pow(clamp(ms / max(s, 0.001), 0.0, 1.0), 1.15) * (1.0 + 2.0 * m * m * ubuf.highlightBoost);
    fragColor = vec4(k * 0.1);
}
