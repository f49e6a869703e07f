// Directional blur, plain: the mean of sampleCount taps sampleStep apart, centred on the pixel, so
// that they span the blur length along the direction (a box filter).
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 sampleStep;
    int sampleCount;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec2 t = vTexCoord - ubuf.sampleStep * (float(ubuf.sampleCount) - 1.0) * 0.5;
    vec4 sum = vec4(0.0);
    for (int k = 0; k < 16; ++k) {
        if (k < ubuf.sampleCount)
            sum += texture(texSampler, t + float(k) * ubuf.sampleStep);
    }
    fragColor = sum / float(max(ubuf.sampleCount, 1));
}
