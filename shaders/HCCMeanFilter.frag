// Sparse mean for hue colour correction: the average of the five taps.
#version 440

layout(location = 0) in vec2 vTap0;
layout(location = 1) in vec2 vTap1;
layout(location = 2) in vec2 vTap2;
layout(location = 3) in vec2 vTap3;
layout(location = 4) in vec2 vTap4;

layout(location = 0) out vec4 fragColor;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    fragColor = (texture(texSampler, vTap0) + texture(texSampler, vTap1) + texture(texSampler, vTap2) +
                 texture(texSampler, vTap3) + texture(texSampler, vTap4)) * 0.2;
}
