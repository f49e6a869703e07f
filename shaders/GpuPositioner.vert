// The placed picture and its rim: rim vertices (non-zero posOffset) are pushed outward by
// offsetSize target pixels along the transformed picture's own axes, whatever its scale and
// rotation, and carry opacity 0, so the edge fades over half a pixel.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 posOffset;
layout(location = 2) in vec2 texCoord;

layout(location = 0) out vec2 vTexCoord;
layout(location = 1) out float vOffsetOpacity;

layout(std140, binding = 0) uniform buf
{
    mat4 mvp;
    vec2 pixelSize;
    float offsetSize;
    float opacity;
} ubuf;

void main()
{
    vec4 position = ubuf.mvp * vec4(pos, 0.0, 1.0);
    float offsetOpacity = 1.0;
    if (posOffset.x != 0.0) {
        vec4 d = ubuf.mvp[0] * posOffset.x;
        float len = length(d.xy / ubuf.pixelSize);
        if (len > 0.0)
            position += d * (ubuf.offsetSize / len);
        offsetOpacity = 0.0;
    }
    if (posOffset.y != 0.0) {
        vec4 d = ubuf.mvp[1] * posOffset.y;
        float len = length(d.xy / ubuf.pixelSize);
        if (len > 0.0)
            position += d * (ubuf.offsetSize / len);
        offsetOpacity = 0.0;
    }
    vTexCoord = texCoord;
    vOffsetOpacity = offsetOpacity;
    gl_Position = position;
}
