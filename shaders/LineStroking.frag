// The point colour, or the line colour when it has any alpha, faded by the fringe's opacity.
#version 440

layout(location = 0) in vec4 vColor;
layout(location = 1) in float vOpacity;

layout(location = 0) out vec4 fragColor;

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
    float useLineColor = ubuf.lineColor.a > 0.0 ? 1.0 : 0.0;
    fragColor = mix(vColor, ubuf.lineColor, useLineColor) * vOpacity;
}
