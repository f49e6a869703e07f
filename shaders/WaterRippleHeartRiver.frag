// The built-in ripple: six point sources along a slanted line each send out a decaying wave; the
// summed height bends the picture like a refracting water surface and shades it. After 2.5 time
// units the waves are gone and the picture shows unchanged. YReverse marks an input stored bottom
// row first: the sources and the bend are then mirrored so that the picture ripples the same way.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 resolution;
    float time;
    float YReverse;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec2 uv = vTexCoord;
    if (ubuf.time > 2.5) {
        fragColor = texture(texSampler, uv);
        return;
    }
    float h = 0.0;
    const float life = 5.0;
    for (int i = 1; i <= 6; ++i) {
        vec2 p = vec2(float(i) * 0.167, 0.3 + float(i) * 0.025);
        if (ubuf.YReverse > 0.0)
            p.y = 1.0 - p.y;
        vec2 v = uv - p;
        v.y *= ubuf.resolution.y / ubuf.resolution.x;
        float d = pow(dot(v, v), 0.8);
        float delay = float(i) * 0.1 + 0.4;
        float n = mod((ubuf.time * 5.0 * (-0.8) + delay) * (-0.9), 12.0);
        if (n == 0.0)
            n = 0.0001;
        float x = d * 50.0;
        float front = x < 4.712389 * n ? 1.0 : 0.0;
        float e = max(1.0 - n / life, 0.0);
        float f = e * x / (6.2831855 * n);
        float s = f * sin(x - 4.712389 * n - 0.15707964) / (x + 1.1) * front;
        h -= 50.0 * s;
    }
    vec3 nrm = normalize(vec3(h * 0.02, 17.0, h * 0.02));
    vec3 bent = refract(vec3(0.0, 1.0, 0.0), nrm, 2.5);
    vec2 shift = bent.xz * 0.8;
    if (ubuf.YReverse > 0.0)
        shift.y = -shift.y;
    vec4 colour = texture(texSampler, uv + shift);
    fragColor = vec4(colour.rgb * (1.0 - h * 0.0125), colour.a);
}
