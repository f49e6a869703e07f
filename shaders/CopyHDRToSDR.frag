// Tone-maps a working-space picture with values above 1 into 8-bit range; alpha kept.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float peak;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

float hable(float x)
{
    return (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06) - 0.0666667;
}

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    vec3 lin = pow(max(c.rgb, vec3(0.0)), vec3(2.4));
    float scale = 1.0 / hable(ubuf.peak);
    vec3 s = vec3(hable(lin.r), hable(lin.g), hable(lin.b)) * scale;
    fragColor = vec4(pow(max(s, vec3(0.0)), vec3(1.0 / 2.4)), c.a);
}
