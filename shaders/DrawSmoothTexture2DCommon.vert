// Draws a quad with a fringe of edgeSize output pixels that fades to transparent. Vertices with a
// non-zero posOffset belong to the outer ring: they are pushed outward along the quad's own axes.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in vec2 posOffset;

layout(location = 0) out vec2 vTexCoord;
layout(location = 1) out float vEdgeOpacity;

layout(std140, binding = 0) uniform buf
{
    mat4 mvp;
    vec2 pixelSize;
    float edgeSize;
    float opacity;
    mat3 texMat;
} ubuf;

void main()
{
    vTexCoord = (ubuf.texMat * vec3(texCoord, 1.0)).xy;
    vec4 position = ubuf.mvp * vec4(pos, 0.0, 1.0);
    float edgeOpacity = 1.0;
    if (posOffset.x != 0.0) {
        vec4 d = ubuf.mvp[0] * posOffset.x;
        position += d * ubuf.edgeSize / length(d.xy / ubuf.pixelSize);
        edgeOpacity = 0.0;
    }
    if (posOffset.y != 0.0) {
        vec4 d = ubuf.mvp[1] * posOffset.y;
        position += d * ubuf.edgeSize / length(d.xy / ubuf.pixelSize);
        edgeOpacity = 0.0;
    }
    vEdgeOpacity = edgeOpacity;
    gl_Position = position;
}
