// Bilateral filter, 7 taps: the tap coordinates, sampleStep apart on either side of the centre tap 3.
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

layout(std140, binding = 0) uniform buf
{
    float weights[7];
    vec2 sampleStep;
    float distNormFactor;
} ubuf;

void main()
{
    vTap0 = texCoord + ubuf.sampleStep * -3.0;
    vTap1 = texCoord + ubuf.sampleStep * -2.0;
    vTap2 = texCoord + ubuf.sampleStep * -1.0;
    vTap3 = texCoord + ubuf.sampleStep * 0.0;
    vTap4 = texCoord + ubuf.sampleStep * 1.0;
    vTap5 = texCoord + ubuf.sampleStep * 2.0;
    vTap6 = texCoord + ubuf.sampleStep * 3.0;
    gl_Position = vec4(pos, 0.0, 1.0);
}
