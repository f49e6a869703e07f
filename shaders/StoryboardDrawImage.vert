// One storyboard image layer as an anti-aliased quad in scene units.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 posOffset;
layout(location = 2) in vec2 texCoord;

layout(location = 0) out float vEdgeOpacity;
layout(location = 1) out vec2 vTexCoord;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 mvp;
    vec2 pixelSize;
    float edgeSize;
    float opacity;
    float rgbGain;
} ubuf;

void main()
{
    vTexCoord = texCoord;
    vec4 clip = ubuf.mvp * vec4(pos, 0.0, 1.0);
    float edge = 1.0;
    // Outer vertices sit edgeSize output pixels beyond their corner along the transformed edge;
    // the edge opacity falls from 1 inside to 0 at the outer rim, which smooths the border.
    if (posOffset.x != 0.0) {
        vec4 d = ubuf.mvp[0] * posOffset.x;
        clip += d * (ubuf.edgeSize / max(length(d.xy / ubuf.pixelSize), 1e-6));
        edge = 0.0;
    }
    if (posOffset.y != 0.0) {
        vec4 d = ubuf.mvp[1] * posOffset.y;
        clip += d * (ubuf.edgeSize / max(length(d.xy / ubuf.pixelSize), 1e-6));
        edge = 0.0;
    }
    vEdgeOpacity = edge;
    gl_Position = clip;
}
