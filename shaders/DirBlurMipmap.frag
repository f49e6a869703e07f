// Directional blur from two shrunk copies: fifteen Gaussian-weighted taps along the direction, each
// a cross-fade by interpolateParam between the larger copy (first coordinate) and the smaller one
// (second coordinate).
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in vec2 vAlphaTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float weights[15];
    vec2 sampleStep;
    int sampleCount;
    float interpolateParam;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D smallSampler;

void main()
{
    vec2 back = ubuf.sampleStep * (float(ubuf.sampleCount) - 1.0) * 0.5;
    vec2 t1 = vTexCoord - back;
    vec2 t2 = vAlphaTexCoord - back;
    vec4 sum = vec4(0.0);
    for (int k = 0; k < 15; ++k) {
        vec2 o = float(k) * ubuf.sampleStep;
        sum += ubuf.weights[k] * mix(texture(texSampler, t1 + o), texture(smallSampler, t2 + o), ubuf.interpolateParam);
    }
    fragColor = sum;
}
