// The sprite tinted by the particle's colour, faded by the effect's opacity.
#version 440

layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform CUniformBlock
{
    mat4 mvpMatrix;
    float timestamp;
    float opacity;
    float rgbGain;
} cubuf;

layout(binding = 2) uniform sampler2D imageSampler;

void main()
{
    vec4 c = texture(imageSampler, vTexCoord) * vColor;
    c *= cubuf.opacity;
    fragColor = vec4(c.rgb * cubuf.rgbGain, c.a);
}
