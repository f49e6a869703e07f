// Horror: hands the fragment stage the pixel's texture coordinate and those of its eight
// neighbours, row above first (index 4 is the pixel itself).
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTap0;
layout(location = 1) out vec2 vTap1;
layout(location = 2) out vec2 vTap2;
layout(location = 3) out vec2 vTap3;
layout(location = 4) out vec2 vTap4;
layout(location = 5) out vec2 vTap5;
layout(location = 6) out vec2 vTap6;
layout(location = 7) out vec2 vTap7;
layout(location = 8) out vec2 vTap8;

layout(std140, binding = 0) uniform buf
{
    vec2 sampleStep;
    vec2 patternSize;
    int bottomUp;
} ubuf;

void main()
{
    vec2 s = ubuf.sampleStep;
    vTap0 = texCoord + s * vec2(-1.0, 1.0);
    vTap1 = texCoord + s * vec2(0.0, 1.0);
    vTap2 = texCoord + s * vec2(1.0, 1.0);
    vTap3 = texCoord + s * vec2(-1.0, 0.0);
    vTap4 = texCoord;
    vTap5 = texCoord + s * vec2(1.0, 0.0);
    vTap6 = texCoord + s * vec2(-1.0, -1.0);
    vTap7 = texCoord + s * vec2(0.0, -1.0);
    vTap8 = texCoord + s * vec2(1.0, -1.0);
    gl_Position = vec4(pos, 0.0, 1.0);
}
