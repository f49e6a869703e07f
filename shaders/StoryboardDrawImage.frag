// The layer's premultiplied colour at its opacity and edge opacity; the colour gain brightens
// pictures for HDR targets.
#version 440

layout(location = 0) in float vEdgeOpacity;
layout(location = 1) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 mvp;
    vec2 pixelSize;
    float edgeSize;
    float opacity;
    float rgbGain;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 c = texture(texSampler, vTexCoord) * (ubuf.opacity * vEdgeOpacity);
    fragColor = vec4(c.rgb * ubuf.rgbGain, c.a);
}
