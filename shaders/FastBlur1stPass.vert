// Fast blur, first pass: halves a level. The texture coordinate is moved to four taps in a rotated
// pattern, xStep and yStep (texture units) apart, so that a wide radius reaches further per level.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTap0;
layout(location = 1) out vec2 vTap1;
layout(location = 2) out vec2 vTap2;
layout(location = 3) out vec2 vTap3;

layout(std140, binding = 0) uniform buf
{
    float xStep;
    float yStep;
} ubuf;

void main()
{
    vTap0 = vec2(texCoord.x + ubuf.xStep, texCoord.y + 0.36 * ubuf.yStep);
    vTap1 = vec2(texCoord.x + 0.36 * ubuf.xStep, texCoord.y - ubuf.yStep);
    vTap2 = vec2(texCoord.x - 0.36 * ubuf.xStep, texCoord.y + ubuf.yStep);
    vTap3 = vec2(texCoord.x - ubuf.xStep, texCoord.y - 0.36 * ubuf.yStep);
    gl_Position = vec4(pos, 0.0, 1.0);
}
