// A glyph quad in layout units placed by mvp, with the texture coordinate of its mask.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 glyphTexCoord;

layout(location = 0) out vec2 vGlyphTexCoord;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 mvp;
} ubuf;

void main()
{
    vGlyphTexCoord = glyphTexCoord;
    gl_Position = ubuf.mvp * vec4(pos, 0.0, 1.0);
}
