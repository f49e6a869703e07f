// Emptiness: nine taps one sampleStep apart along one axis, weights halving away from the centre.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float weights[5];
    vec2 sampleStep;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec2 start = vTexCoord - 4.0 * ubuf.sampleStep;
    vec4 sum = ubuf.weights[4] * texture(texSampler, start);
    sum += ubuf.weights[3] * texture(texSampler, start + 1.0 * ubuf.sampleStep);
    sum += ubuf.weights[2] * texture(texSampler, start + 2.0 * ubuf.sampleStep);
    sum += ubuf.weights[1] * texture(texSampler, start + 3.0 * ubuf.sampleStep);
    sum += ubuf.weights[0] * texture(texSampler, start + 4.0 * ubuf.sampleStep);
    sum += ubuf.weights[1] * texture(texSampler, start + 5.0 * ubuf.sampleStep);
    sum += ubuf.weights[2] * texture(texSampler, start + 6.0 * ubuf.sampleStep);
    sum += ubuf.weights[3] * texture(texSampler, start + 7.0 * ubuf.sampleStep);
    sum += ubuf.weights[4] * texture(texSampler, start + 8.0 * ubuf.sampleStep);
    fragColor = sum;
}
