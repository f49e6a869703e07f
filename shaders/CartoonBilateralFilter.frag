// Cartoon smoothing: a three-tap Gaussian whose outer taps lose weight with their colour distance
// from the centre, so edges stay sharp.
#version 440

layout(location = 0) in vec2 vTexCoord0;
layout(location = 1) in vec2 vTexCoord1;
layout(location = 2) in vec2 vTexCoord2;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float gaussianWeight[3];
    vec2 sampleStep;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec2 vTexCoord[3] = vec2[3](vTexCoord0, vTexCoord1, vTexCoord2);
    vec4 c = texture(texSampler, vTexCoord[1]);
    vec4 sum = c * ubuf.gaussianWeight[1];
    float total = ubuf.gaussianWeight[1];
    for (int i = 0; i < 3; i += 2) {
        vec4 s = texture(texSampler, vTexCoord[i]);
        float w = ubuf.gaussianWeight[i] * (1.0 - min(4.5 * length(s.rgb - c.rgb), 1.0));
        sum += s * w;
        total += w;
    }
    fragColor = sum / total;
}
