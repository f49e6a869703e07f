// Two pixels per texel, re-encoded for the transfer, into packed 8-bit Y0 U Y1 V.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec4 coeffY;
    vec4 coeffU;
    vec4 coeffV;
    float sPerHalfTexel;
    float scaleFactor;
    float scaleOffset;
} ubuf;

layout(std140, binding = 1) uniform hdrbuf
{
    int transferFunc;
    float displayMaxLuminance;
} uhdrbuf;

layout(binding = 2) uniform sampler2D texSampler;

float hable(float x)
{
    return (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06) - 0.0666667;
}

// From the working space (BT.709, 2.4 power, 1.0 = 100 cd/m2) to the signal of the transfer.
vec3 workingToSignal(vec3 v)
{
    vec3 lin = pow(max(v, vec3(0.0)), vec3(2.4));
    mat3 bt709To2020 = mat3(0.627404, 0.069097, 0.016391, 0.329283, 0.919540, 0.088013, 0.043313, 0.011362, 0.895595);
    if (uhdrbuf.transferFunc == 2) {
        vec3 d = bt709To2020 * (lin * 100.0) / 1000.0;
        float luma = max(dot(d, vec3(0.2627, 0.678, 0.0593)), 1e-6);
        vec3 x = max(d * pow(luma, -1.0 / 6.0), vec3(0.0));
        vec3 low = sqrt(12.0 * x) / 2.0;
        vec3 high = 0.17883277 * log(max(12.0 * x - 0.28466892, vec3(1e-6))) + 0.55991073;
        return clamp(vec3(x.r * 12.0 <= 1.0 ? low.r : high.r, x.g * 12.0 <= 1.0 ? low.g : high.g,
                          x.b * 12.0 <= 1.0 ? low.b : high.b), 0.0, 1.0);
    }
    if (uhdrbuf.transferFunc == 1) {
        vec3 x = max(bt709To2020 * (lin * 100.0) / 10000.0, vec3(0.0));
        vec3 t = pow(x, vec3(0.1593017578125));
        return clamp(pow((0.8359375 + 18.8515625 * t) / (1.0 + 18.6875 * t), vec3(78.84375)), 0.0, 1.0);
    }
    float scale = 1.0 / hable(10.0);
    vec3 s = vec3(hable(lin.r), hable(lin.g), hable(lin.b)) * scale;
    return pow(max(s, vec3(0.0)), vec3(1.0 / 2.4));
}

void main()
{
    vec3 left = workingToSignal(texture(texSampler, vec2(vTexCoord.x - ubuf.sPerHalfTexel, vTexCoord.y)).rgb);
    vec3 right = workingToSignal(texture(texSampler, vec2(vTexCoord.x + ubuf.sPerHalfTexel, vTexCoord.y)).rgb);
    vec4 texel = vec4(dot(vec4(left, 1.0), ubuf.coeffY), dot(vec4(left, 1.0), ubuf.coeffU),
                       dot(vec4(right, 1.0), ubuf.coeffY), dot(vec4(left, 1.0), ubuf.coeffV));
    fragColor = texel;
}
