// Bilateral filter, 5 taps: each tap weighted by its Gaussian weight, damped by its colour distance to
// the centre tap; all four channels (premultiplied) divided by the weight sum.
#version 440

layout(location = 0) in vec2 vTap0;
layout(location = 1) in vec2 vTap1;
layout(location = 2) in vec2 vTap2;
layout(location = 3) in vec2 vTap3;
layout(location = 4) in vec2 vTap4;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float weights[5];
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
    centre = texture(texSampler, vTap2);
    sum = centre * ubuf.weights[2];
    weightSum = ubuf.weights[2];
    addTap(vTap0, ubuf.weights[0]);
    addTap(vTap1, ubuf.weights[1]);
    addTap(vTap3, ubuf.weights[3]);
    addTap(vTap4, ubuf.weights[4]);
    fragColor = sum / weightSum;
}
