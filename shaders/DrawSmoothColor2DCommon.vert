// A flat-coloured mesh whose fringe vertices (non-zero offset) move edgeSize pixels outwards along
// their offset and carry edge opacity 0, so that the rim fades over half a pixel.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 posOffset;

layout(location = 0) out float vEdgeOpacity;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 mvp;
    vec2 pixelSize;
    float edgeSize;
    vec4 color;
} ubuf;

void main()
{
    vec4 clip = ubuf.mvp * vec4(pos, 0.0, 1.0);
    float edge = 1.0;
    if (posOffset.x != 0.0 || posOffset.y != 0.0) {
        vec4 d = ubuf.mvp * vec4(posOffset, 0.0, 0.0);
        float len = length(d.xy / ubuf.pixelSize);
        if (len > 1e-6)
            clip += d * (ubuf.edgeSize / len) * clip.w;
        edge = 0.0;
    }
    vEdgeOpacity = edge;
    gl_Position = clip;
}
