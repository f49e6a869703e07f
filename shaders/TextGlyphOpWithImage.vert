// A glyph quad reading two masks and a fill image.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 glyph1TexCoord;
layout(location = 2) in vec2 glyph2TexCoord;
layout(location = 3) in vec2 imageTexCoord;

layout(location = 0) out vec2 vGlyph1TexCoord;
layout(location = 1) out vec2 vGlyph2TexCoord;
layout(location = 2) out vec2 vImageTexCoord;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 mvp;
} ubuf;

void main()
{
    vGlyph1TexCoord = glyph1TexCoord;
    vGlyph2TexCoord = glyph2TexCoord;
    vImageTexCoord = imageTexCoord;
    gl_Position = ubuf.mvp * vec4(pos, 0.0, 1.0);
}
