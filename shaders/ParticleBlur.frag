// Particle blur: each pixel takes the pixel a pseudo-random distance (up to the radius) along the
// angle, in proportion to its own coverage, so edges break up into streaks of grain.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 uvperpixel;
    float seed;
    float radius;
    float angle;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

float Rand(float x)
{
    return 2.0 * fract(sin(mod(78.233 * x, 3.14)) * 43758.547) - 1.0;
}

void main()
{
    float a = radians(ubuf.angle);
    vec2 dir = vec2(cos(a), sin(a));
    float n = Rand(vTexCoord.x * vTexCoord.y * ubuf.seed);
    vec4 displaced = texture(texSampler, vTexCoord + dir * n * ubuf.radius * ubuf.uvperpixel);
    vec4 own = texture(texSampler, vTexCoord);
    fragColor = mix(own, displaced, own.a);
}
