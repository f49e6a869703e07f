// Tangent directions straight from the unsmoothed structure tensor of the eight neighbours: the
// minor eigenvector, encoded as (v + 1) / 2 in red and green.
#version 440

layout(location = 0) in vec2 vTopLeft;
layout(location = 1) in vec2 vTop;
layout(location = 2) in vec2 vTopRight;
layout(location = 3) in vec2 vLeft;
layout(location = 4) in vec2 vRight;
layout(location = 5) in vec2 vBottomLeft;
layout(location = 6) in vec2 vBottom;
layout(location = 7) in vec2 vBottomRight;

layout(location = 0) out vec4 fragColor;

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
    vec3 tl = texture(texSampler, vTopLeft).rgb;
    vec3 t = texture(texSampler, vTop).rgb;
    vec3 tr = texture(texSampler, vTopRight).rgb;
    vec3 l = texture(texSampler, vLeft).rgb;
    vec3 r = texture(texSampler, vRight).rgb;
    vec3 bl = texture(texSampler, vBottomLeft).rgb;
    vec3 b = texture(texSampler, vBottom).rgb;
    vec3 br = texture(texSampler, vBottomRight).rgb;
    vec3 gx = (tr - tl) + 2.0 * (r - l) + (br - bl);
    vec3 gy = (tl - bl) + 2.0 * (t - b) + (tr - br);
    vec2 v = MinorEigenvector(dot(gx, gx), dot(gx, gy), dot(gy, gy));
    fragColor = vec4((v + 1.0) * 0.5, 0.0, 1.0);
}
