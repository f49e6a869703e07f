// Water ripple over a height map: a ring grows from the centre of the frame once per time unit;
// near the ring the picture is displaced along the slope of the height map. The distances are
// measured in the frame's own proportions. The displacement follows the picture whichever way the
// input texture is stored.
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in vec2 vAlphaTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 resolution;
    float time;
    int bottomUp;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D patternSampler;

void main()
{
    vec2 uv = vTexCoord;
    float t = ubuf.time;
    float c = t * ((t - floor(t)) / t);
    c = log(c * 3.0 + 0.8);

    float ratio = ubuf.resolution.y / ubuf.resolution.x;
    vec2 centre = vec2(0.5, 0.5 * ratio);
    vec2 p = vec2(uv.x, uv.y * ratio);
    float dist = distance(p, centre);
    const float pp = 10.0;
    float offset = dist <= c ? max(0.0, pp * 0.5 * dist + 2.0 - pp * 0.5 * c)
                             : max(0.0, -pp * dist + 2.0 + pp * c);

    vec2 s = 1.0 / ubuf.resolution;
    float h0 = texture(patternSampler, vAlphaTexCoord).x;
    float hx = 1.2 * texture(patternSampler, vAlphaTexCoord + vec2(s.x, 0.0)).x;
    float hy = 1.2 * texture(patternSampler, vAlphaTexCoord + vec2(0.0, s.y)).y;
    vec2 xy = vec2(h0 - hx, h0 - hy) * 5.0 + 0.5;

    vec2 displacement = clamp((xy - 0.5) * 0.06 * offset, -1.0, 1.0);
    if (ubuf.bottomUp != 0)
        displacement.y = -displacement.y;
    fragColor = texture(texSampler, uv + displacement);
}
