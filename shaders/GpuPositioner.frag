// The premultiplied sample times the opacity and the rim's fading.
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in float vOffsetOpacity;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    mat4 mvp;
    vec2 pixelSize;
    float offsetSize;
    float opacity;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    fragColor = texture(texSampler, vTexCoord) * (ubuf.opacity * vOffsetOpacity);
}
