// A stroke vertex: rim and fringe vertices move out along their normal by the width gain; fringe
// vertices then move a fixed number of pixels further out and carry opacity 0, so the edge fades
// over that distance whatever the scale.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 posOffset;
layout(location = 2) in vec2 posNormal;
layout(location = 3) in vec4 color;

layout(location = 0) out vec4 vColor;
layout(location = 1) out float vOpacity;

layout(std140, binding = 0) uniform buf
{
    mat4 mvpMat;
    vec4 lineColor;
    vec2 pixelSize;
    float widthGain;
    float offsetSize;
} ubuf;

void main()
{
    vec4 p = ubuf.mvpMat * vec4(pos + posNormal * ubuf.widthGain, 0.0, 1.0);
    float opacity = 1.0;
    if (posOffset.x != 0.0) {
        vec4 d = ubuf.mvpMat[0] * posOffset.x;
        p += d * ubuf.offsetSize / length(d.xy / ubuf.pixelSize);
        opacity = 0.0;
    }
    if (posOffset.y != 0.0) {
        vec4 d = ubuf.mvpMat[1] * posOffset.y;
        p += d * ubuf.offsetSize / length(d.xy / ubuf.pixelSize);
        opacity = 0.0;
    }
    gl_Position = p;
    vColor = color;
    vOpacity = opacity;
}
