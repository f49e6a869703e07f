// Box-smooths the structure tensor along one axis: the mean of five samples sampleStep apart.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 sampleStep;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 sum = texture(texSampler, vTexCoord - 2.0 * ubuf.sampleStep);
    sum += texture(texSampler, vTexCoord - ubuf.sampleStep);
    sum += texture(texSampler, vTexCoord);
    sum += texture(texSampler, vTexCoord + ubuf.sampleStep);
    sum += texture(texSampler, vTexCoord + 2.0 * ubuf.sampleStep);
    fragColor = sum * 0.2;
}
