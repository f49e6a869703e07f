// Box-smooths the structure tensor along the other axis and writes its minor eigenvector, the
// tangent direction, encoded as (v + 1) / 2 in red and green.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 sampleStep;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

// Of the two forms of the eigenvector for λ, (λ − G, F) vanishes on a vertical edge (F = 0, λ = G)
// and (F, λ − E) on a horizontal one: the longer of the two keeps the direction everywhere.
vec2 MinorEigenvector(float E, float F, float G)
{
    float lambda = ((E + G) - sqrt((E - G) * (E - G) + 4.0 * F * F)) * 0.5;
    vec2 v = vec2(lambda - G, F);
    vec2 w = vec2(F, lambda - E);
    if (length(w) > length(v))
        v = w;
    if (length(v) > 0.001)
        v = normalize(v);
    return v;
}

void main()
{
    vec3 sum = texture(texSampler, vTexCoord - 2.0 * ubuf.sampleStep).rgb;
    sum += texture(texSampler, vTexCoord - ubuf.sampleStep).rgb;
    sum += texture(texSampler, vTexCoord).rgb;
    sum += texture(texSampler, vTexCoord + ubuf.sampleStep).rgb;
    sum += texture(texSampler, vTexCoord + 2.0 * ubuf.sampleStep).rgb;
    sum *= 0.2;
    vec2 v = MinorEigenvector(sum.r, sum.g, sum.b);
    fragColor = vec4((v + 1.0) * 0.5, 0.0, 1.0);
}
