// Draws one layer of the compositor: the position is transformed by mvp; the layer's and the
// backdrop's texture coordinates are passed on.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in vec2 bgTexCoord;

layout(location = 0) out vec2 vTexCoord;
layout(location = 1) out vec2 vBgTexCoord;

layout(std140, binding = 0) uniform buf
{
    mat4 mvp;
    float opacity;
    float rgbGain;
    float maxLuma;
} ubuf;

void main()
{
    vTexCoord = texCoord;
    vBgTexCoord = bgTexCoord;
    gl_Position = ubuf.mvp * vec4(pos, 0.0, 1.0);
}
