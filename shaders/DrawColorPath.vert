// Path geometry in path units, placed by mvp; the stencil and cover passes of the path renderer.
#version 440

layout(location = 0) in vec2 pos;

layout(std140, binding = 0) uniform buf
{
    mat4 mvp;
    vec4 color;
} ubuf;

void main()
{
    gl_Position = ubuf.mvp * vec4(pos, 0.0, 1.0);
}
