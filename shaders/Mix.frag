// The input and the filtered picture mixed by mixCoeff, all four channels alike.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float mixCoeff;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D filteredSampler;

void main()
{
    fragColor = mix(texture(texSampler, vTexCoord), texture(filteredSampler, vTexCoord), ubuf.mixCoeff);
}
