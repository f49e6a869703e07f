// As the table program: the sprite tinted by the particle's colour and the colour table, faded by
// the effect's opacity.
#version 440

layout(location = 0) in vec4 vColor;
layout(location = 1) in vec2 vTexCoord;
layout(location = 2) in float vLife;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform CUniformBlock
{
    mat4 mvpMatrix;
    float timestamp;
    float opacity;
    float rgbGain;
} cubuf;

layout(binding = 2) uniform sampler2D imageSampler;
layout(binding = 3) uniform sampler2D colorTableSampler;

void main()
{
    vec4 c = texture(imageSampler, vTexCoord) * vColor;
    c *= texture(colorTableSampler, vec2(vLife, 0.0));
    c *= cubuf.opacity;
    fragColor = vec4(c.rgb * cubuf.rgbGain, c.a);
}
