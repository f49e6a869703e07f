// Bilateral filter, 11 taps: the tap coordinates, sampleStep apart on either side of the centre tap 5.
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
layout(location = 9) out vec2 vTap9;
layout(location = 10) out vec2 vTap10;

layout(std140, binding = 0) uniform buf
{
    float weights[11];
    vec2 sampleStep;
    float distNormFactor;
} ubuf;

void main()
{
    vTap0 = texCoord + ubuf.sampleStep * -5.0;
    vTap1 = texCoord + ubuf.sampleStep * -4.0;
    vTap2 = texCoord + ubuf.sampleStep * -3.0;
    vTap3 = texCoord + ubuf.sampleStep * -2.0;
    vTap4 = texCoord + ubuf.sampleStep * -1.0;
    vTap5 = texCoord + ubuf.sampleStep * 0.0;
    vTap6 = texCoord + ubuf.sampleStep * 1.0;
    vTap7 = texCoord + ubuf.sampleStep * 2.0;
    vTap8 = texCoord + ubuf.sampleStep * 3.0;
    vTap9 = texCoord + ubuf.sampleStep * 4.0;
    vTap10 = texCoord + ubuf.sampleStep * 5.0;
    gl_Position = vec4(pos, 0.0, 1.0);
}
