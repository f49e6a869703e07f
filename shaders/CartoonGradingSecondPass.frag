// Cartoon grading, down: the same filter, then the luma flattened into bands (a few grey levels
// with almost no colour in grayscale mode).
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float gaussianWeight[7];
    vec2 sampleStep;
    float normFactor;
    float lumaThresholdLow;
    float gradingStep;
    float grayscale;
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
    vec4 b = sum / total;
    float y = 0.2126 * b.r + 0.7152 * b.g + 0.0722 * b.b;
    float u = -0.09991 * b.r - 0.33609 * b.g + 0.436 * b.b;
    float v = 0.615 * b.r - 0.55861 * b.g - 0.05639 * b.b;
    float low = ubuf.lumaThresholdLow;
    if (ubuf.grayscale == 1.0) {
        y = y < low + 0.4 * (1.0 - low) ? 0.43 : (y < low + 0.75 * (1.0 - low) ? 0.86 : 1.0);
        u *= 0.05;
        v *= 0.1;
    } else {
        y = floor(max(y - low, 0.0) / ubuf.gradingStep + 0.5) * ubuf.gradingStep + low;
    }
    fragColor = vec4(y + 1.28033 * v, y - 0.21482 * u - 0.38059 * v, y + 2.12798 * u, b.a);
}
