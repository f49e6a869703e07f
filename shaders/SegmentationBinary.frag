// Segmentation edge, first pass: the input's alpha in all four channels, so that the blur that
// follows spreads the shape's coverage alone.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(binding = 0) uniform sampler2D texSampler;

void main()
{
    float a = texture(texSampler, vTexCoord).a;
    fragColor = vec4(a, a, a, a);
}
