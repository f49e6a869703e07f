// Smooths tangent directions along one axis: the four neighbours up to two steps away are added
// to the centre's direction with the sign that makes them agree with it (directions have no head).
// A texel without a direction is passed through.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 sampleStep;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

vec2 Aligned(vec2 u, vec2 coord)
{
    vec2 n = texture(texSampler, coord).rg * 2.0 - 1.0;
    return n * sign(dot(u, n));
}

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    vec2 u = c.rg * 2.0 - 1.0;
    if (length(u) < 0.01) {
        fragColor = c;
        return;
    }
    vec2 sum = Aligned(u, vTexCoord - 2.0 * ubuf.sampleStep) + Aligned(u, vTexCoord - ubuf.sampleStep) +
               Aligned(u, vTexCoord + ubuf.sampleStep) + Aligned(u, vTexCoord + 2.0 * ubuf.sampleStep);
    fragColor = vec4((normalize(u + sum) + 1.0) * 0.5, 0.0, 1.0);
}
