// The per-channel maximum of two masks sampled at the same place.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(binding = 0) uniform sampler2D texSampler0;
layout(binding = 1) uniform sampler2D texSampler1;

void main()
{
    fragColor = max(texture(texSampler0, vTexCoord), texture(texSampler1, vTexCoord));
}
