// Fast blur, first pass: the mean of the four bilinear taps of the previous level.
#version 440

layout(location = 0) in vec2 vTap0;
layout(location = 1) in vec2 vTap1;
layout(location = 2) in vec2 vTap2;
layout(location = 3) in vec2 vTap3;

layout(location = 0) out vec4 fragColor;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    fragColor = 0.25 * (texture(texSampler, vTap0) + texture(texSampler, vTap1) + texture(texSampler, vTap2) +
                        texture(texSampler, vTap3));
}
