// Sharpen, first pass: the weighted sum of the seven taps, all four channels.
#version 440

layout(location = 0) in vec2 vTap0;
layout(location = 1) in vec2 vTap1;
layout(location = 2) in vec2 vTap2;
layout(location = 3) in vec2 vTap3;
layout(location = 4) in vec2 vTap4;
layout(location = 5) in vec2 vTap5;
layout(location = 6) in vec2 vTap6;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float weights[7];
    vec2 sampleStep;
    float amount;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    fragColor = ubuf.weights[0] * texture(texSampler, vTap0) +
                ubuf.weights[1] * texture(texSampler, vTap1) +
                ubuf.weights[2] * texture(texSampler, vTap2) +
                ubuf.weights[3] * texture(texSampler, vTap3) +
                ubuf.weights[4] * texture(texSampler, vTap4) +
                ubuf.weights[5] * texture(texSampler, vTap5) +
                ubuf.weights[6] * texture(texSampler, vTap6);
}
