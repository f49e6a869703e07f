// The sample times the interpolated edge opacity times the opacity.
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in float vEdgeOpacity;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    mat4 mvp;
    vec2 pixelSize;
    float edgeSize;
    float opacity;
    mat3 texMat;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    fragColor = texture(texSampler, vTexCoord) * vEdgeOpacity * ubuf.opacity;
}
