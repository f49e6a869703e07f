// Draws a textured quad: the position is transformed by mvp, the texture coordinate passed on.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTexCoord;

layout(std140, binding = 0) uniform buf
{
    mat4 mvp;
    float opacity;
    float rgbGain;
} ubuf;

void main()
{
    vTexCoord = texCoord;
    gl_Position = ubuf.mvp * vec4(pos, 0.0, 1.0);
}
