// One glyph quad of a karaoke text layer in scene units.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTexCoord;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 mvp;
    vec4 shapeColor;
    float useShapeColor;
    vec3 karaokeColorDiff;
    float karaokeFactor;
    float onlyDrawKaraoke;
    float rgbGain;
} ubuf;

void main()
{
    vTexCoord = texCoord;
    gl_Position = ubuf.mvp * vec4(pos, 0.0, 1.0);
}
