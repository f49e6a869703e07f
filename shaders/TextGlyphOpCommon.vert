// A glyph quad reading two masks: the first at its own rectangle, the second across the quad.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 glyph1TexCoord;
layout(location = 2) in vec2 glyph2TexCoord;

layout(location = 0) out vec2 vGlyph1TexCoord;
layout(location = 1) out vec2 vGlyph2TexCoord;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 mvp;
} ubuf;

void main()
{
    vGlyph1TexCoord = glyph1TexCoord;
    vGlyph2TexCoord = glyph2TexCoord;
    gl_Position = ubuf.mvp * vec4(pos, 0.0, 1.0);
}
