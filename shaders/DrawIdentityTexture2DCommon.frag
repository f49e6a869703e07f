// The sample of texSampler times the opacity.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float opacity;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    fragColor = texture(texSampler, vTexCoord) * ubuf.opacity;
}
