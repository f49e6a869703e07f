// Bilateral filter, 9 taps: each tap weighted by its Gaussian weight, damped by its colour distance to
// the centre tap; all four channels (premultiplied) divided by the weight sum.
#version 440

layout(location = 0) in vec2 vTap0;
layout(location = 1) in vec2 vTap1;
layout(location = 2) in vec2 vTap2;
layout(location = 3) in vec2 vTap3;
layout(location = 4) in vec2 vTap4;
layout(location = 5) in vec2 vTap5;
layout(location = 6) in vec2 vTap6;
layout(location = 7) in vec2 vTap7;
layout(location = 8) in vec2 vTap8;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float weights[9];
    vec2 sampleStep;
    float distNormFactor;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

vec4 centre;
vec4 sum;
float weightSum;

void addTap(vec2 coord, float weight)
{
    vec4 s = texture(texSampler, coord);
    float w = weight * (1.0 - min(length(s.rgb - centre.rgb) * ubuf.distNormFactor, 1.0));
    sum += s * w;
    weightSum += w;
}

void main()
{
    centre = texture(texSampler, vTap4);
    sum = centre * ubuf.weights[4];
    weightSum = ubuf.weights[4];
    addTap(vTap0, ubuf.weights[0]);
    addTap(vTap1, ubuf.weights[1]);
    addTap(vTap2, ubuf.weights[2]);
    addTap(vTap3, ubuf.weights[3]);
    addTap(vTap5, ubuf.weights[5]);
    addTap(vTap6, ubuf.weights[6]);
    addTap(vTap7, ubuf.weights[7]);
    addTap(vTap8, ubuf.weights[8]);
    fragColor = sum / weightSum;
}
