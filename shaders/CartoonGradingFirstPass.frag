// Cartoon grading, across: a seven-tap Gaussian whose taps lose weight with their colour distance
// from the centre.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float gaussianWeight[7];
    vec2 sampleStep;
    float normFactor;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    vec4 sum = c * ubuf.gaussianWeight[3];
    float total = ubuf.gaussianWeight[3];
    for (int i = 0; i < 7; ++i) {
        if (i == 3)
            continue;
        vec4 s = texture(texSampler, vTexCoord + float(i - 3) * ubuf.sampleStep);
        float w = ubuf.gaussianWeight[i] * (1.0 - min(ubuf.normFactor * length(s.rgb - c.rgb), 1.0));
        sum += s * w;
        total += w;
    }
    fragColor = sum / total;
}
