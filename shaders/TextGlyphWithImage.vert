// A glyph quad with its mask and a fill image placed at a rectangle of its own.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 glyphTexCoord;
layout(location = 2) in vec2 imageTexCoord;

layout(location = 0) out vec2 vGlyphTexCoord;
layout(location = 1) out vec2 vImageTexCoord;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 mvp;
} ubuf;

void main()
{
    vGlyphTexCoord = glyphTexCoord;
    vImageTexCoord = imageTexCoord;
    gl_Position = ubuf.mvp * vec4(pos, 0.0, 1.0);
}
