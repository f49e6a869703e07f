// Sharpen, second pass: the vertical blur B of the first pass, and the input pushed away from it by
// amount: mix(I, B, -amount) = I + amount * (I - B), all four channels, not clamped.
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in vec2 vTap0;
layout(location = 2) in vec2 vTap1;
layout(location = 3) in vec2 vTap2;
layout(location = 4) in vec2 vTap3;
layout(location = 5) in vec2 vTap4;
layout(location = 6) in vec2 vTap5;
layout(location = 7) in vec2 vTap6;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float weights[7];
    vec2 sampleStep;
    float amount;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D blurSampler;

void main()
{
    vec4 blurred = ubuf.weights[0] * texture(blurSampler, vTap0) +
                   ubuf.weights[1] * texture(blurSampler, vTap1) +
                   ubuf.weights[2] * texture(blurSampler, vTap2) +
                   ubuf.weights[3] * texture(blurSampler, vTap3) +
                   ubuf.weights[4] * texture(blurSampler, vTap4) +
                   ubuf.weights[5] * texture(blurSampler, vTap5) +
                   ubuf.weights[6] * texture(blurSampler, vTap6);
    fragColor = mix(texture(texSampler, vTexCoord), blurred, -ubuf.amount);
}
