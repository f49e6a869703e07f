// The mesh's premultiplied colour times its edge opacity.
#version 440

layout(location = 0) in float vEdgeOpacity;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 mvp;
    vec2 pixelSize;
    float edgeSize;
    vec4 color;
} ubuf;

void main()
{
    fragColor = ubuf.color * vEdgeOpacity;
}
