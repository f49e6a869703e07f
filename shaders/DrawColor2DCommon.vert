// One flat-coloured 2D shape: positions transformed by the matrix of the uniform block.
#version 440

layout(location = 0) in vec2 pos;

layout(std140, binding = 0) uniform buf
{
    mat4 matrix;
    vec4 color;
} ubuf;

void main()
{
    gl_Position = ubuf.matrix * vec4(pos, 0.0, 1.0);
}
