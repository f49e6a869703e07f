// Glitter, apply pass: the sparkle image faded by the highlight's strength (the blend adds it
// where the picture is opaque).
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in float vOpacity;

layout(location = 0) out vec4 fragColor;

layout(binding = 1) uniform sampler2D sparkleSampler;

void main()
{
    fragColor = texture(sparkleSampler, vTexCoord) * vOpacity;
}
