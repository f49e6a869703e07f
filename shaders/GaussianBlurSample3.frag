// Gaussian blur, one direction: 19 taps sampleStep apart centred on the pixel, each weighted by
// weights[|k|]; all four channels alike (the pictures are premultiplied).
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float weights[10];
    vec2 sampleStep;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 sum = vec4(0.0);
    for (int k = -9; k <= 9; ++k) {
        sum += texture(texSampler, vTexCoord + float(k) * ubuf.sampleStep) * ubuf.weights[k < 0 ? -k : k];
    }
    fragColor = sum;
}
