// Local highlight: the ring mesh in clip space; the frame's texture coordinates follow from the
// position (turned round for textures stored top row first), the region value is interpolated.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in float intensity;

layout(location = 0) out vec2 vTexCoord;
layout(location = 1) out vec2 vBlurTexCoord;
layout(location = 2) out float vRegion;

layout(std140, binding = 0) uniform buf
{
    mat3 texCoordMatrix;
    float mixIntensity;
    mat3 blurCoordMatrix;
} ubuf;

void main()
{
    vec3 b = vec3(pos * 0.5 + 0.5, 1.0);
    vTexCoord = (ubuf.texCoordMatrix * b).xy;
    vBlurTexCoord = (ubuf.blurCoordMatrix * b).xy;
    vRegion = intensity;
    gl_Position = vec4(pos, 0.0, 1.0);
}
