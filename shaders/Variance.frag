// The squared difference of the grey picture's red and the local mean's red, in all four channels.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(binding = 0) uniform sampler2D greySampler;
layout(binding = 1) uniform sampler2D matSampler;

void main()
{
    float d = texture(greySampler, vTexCoord).r - texture(matSampler, vTexCoord).r;
    float v = d * d;
    fragColor = vec4(v, v, v, v);
}
