// Noise, grain pass: a hash of the picture's colour, the position and the time decides which
// texels carry grain (alpha 1) and their grain value; the others stay mid-grey with alpha 0.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 noiseGain;
    float intensity;
    float density;
    float currentTime;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

float rand3(vec3 c)
{
    return fract(sin(mod(dot(c, vec3(12.98980045318603515625, 78.233001708984375, 45.67800140380859375)),
                         3.1400001049041748046875)) * 43758.546875);
}

float rand1(float x)
{
    return fract(sin(mod(x * 78.23380279541015625, 3.1400001049041748046875)) * 43758.546875);
}

void main()
{
    vec4 s = texture(texSampler, vTexCoord);
    vec3 seed = s.rgb * (vTexCoord.x * vTexCoord.y) * ubuf.currentTime;
    float apply = rand3(seed) >= 1.0 - ubuf.density ? 1.0 : 0.0;
    vec3 n = vec3(rand1(seed.x), rand1(seed.y), rand1(seed.z)) + ubuf.noiseGain;
    n = (2.0 * n - 1.0) * ubuf.intensity;
    n = (n + 1.0) * 0.5;
    fragColor = vec4(mix(vec3(0.5), n, apply), apply);
}
