// Path geometry placed by mvp; the path position goes on to the gradient lookup.
#version 440

layout(location = 0) in vec2 pos;

layout(location = 0) out vec2 vPos;

layout(std140, binding = 0) uniform buf
{
    mat4 mvp;
    vec2 gradientStartPt;
    vec2 gradientDir;
    float rgbGain;
} ubuf;

void main()
{
    vPos = pos;
    gl_Position = ubuf.mvp * vec4(pos, 0.0, 1.0);
}
