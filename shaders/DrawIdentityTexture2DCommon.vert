// Draws a quad given in clip space: the position is used as is, the texture coordinate passed on.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTexCoord;

void main()
{
    vTexCoord = texCoord;
    gl_Position = vec4(pos, 0.0, 1.0);
}
