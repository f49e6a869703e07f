// Sharpen, second pass: the input's coordinate, and seven vertical tap coordinates into the upright
// horizontal blur.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in vec2 blurTexCoord;

layout(location = 0) out vec2 vTexCoord;
layout(location = 1) out vec2 vTap0;
layout(location = 2) out vec2 vTap1;
layout(location = 3) out vec2 vTap2;
layout(location = 4) out vec2 vTap3;
layout(location = 5) out vec2 vTap4;
layout(location = 6) out vec2 vTap5;
layout(location = 7) out vec2 vTap6;

layout(std140, binding = 0) uniform buf
{
    float weights[7];
    vec2 sampleStep;
    float amount;
} ubuf;

void main()
{
    vTexCoord = texCoord;
    vTap0 = blurTexCoord + ubuf.sampleStep * -3.0;
    vTap1 = blurTexCoord + ubuf.sampleStep * -2.0;
    vTap2 = blurTexCoord + ubuf.sampleStep * -1.0;
    vTap3 = blurTexCoord + ubuf.sampleStep * 0.0;
    vTap4 = blurTexCoord + ubuf.sampleStep * 1.0;
    vTap5 = blurTexCoord + ubuf.sampleStep * 2.0;
    vTap6 = blurTexCoord + ubuf.sampleStep * 3.0;
    gl_Position = vec4(pos, 0.0, 1.0);
}
