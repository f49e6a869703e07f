// Grid: the mesh's lines or points in the input's colours, unchanged.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    fragColor = texture(texSampler, vTexCoord);
}
