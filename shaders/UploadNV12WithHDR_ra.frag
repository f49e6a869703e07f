// Luma and interleaved chroma (luminance-alpha texels) of a PQ or HLG picture into the working space.
#version 440

layout(location = 0) in vec2 vTexCoordY;
layout(location = 1) in vec2 vTexCoordUV;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 yuvOffset;
    mat3 matYuvToRgb;
} ubuf;

layout(std140, binding = 1) uniform hdrbuf
{
    int transferFunc;
    float masteringMaxLuminance;
    float contentMaxLuminance;
    float displayMaxLuminance;
    int enableTonemap;
} uhdrbuf;

layout(binding = 2) uniform sampler2D texSamplerY;
layout(binding = 3) uniform sampler2D texSamplerUV;

// Working space: BT.709 primaries, pure 2.4 power, 1.0 = 100 cd/m2.
float hable(float x)
{
    return (x * (0.15 * x + 0.05) + 0.004) / (x * (0.15 * x + 0.5) + 0.06) - 0.0666667;
}

vec3 hdrToWorking(vec3 e)
{
    mat3 bt2020To709 = mat3(1.6605, -0.1246, -0.0182, -0.5876, 1.1329, -0.1006, -0.0728, -0.0083, 1.1187);
    vec3 lin;
    float peak;
    if (uhdrbuf.transferFunc == 1) {
        vec3 p = pow(clamp(e, 0.0, 1.0), vec3(1.0 / 78.84375));
        lin = 10000.0 * pow(max(p - 0.8359375, vec3(0.0)) / max(18.8515625 - 18.6875 * p, vec3(1e-11)),
                            vec3(1.0 / 0.1593017578125));
        lin = bt2020To709 * lin / uhdrbuf.displayMaxLuminance;
        peak = uhdrbuf.masteringMaxLuminance / 100.0;
    } else {
        vec3 c = max(e, vec3(0.0));
        vec3 low = c * c / 3.0;
        vec3 high = (exp((c - 0.55991073) / 0.17883277) + 0.28466892) / 12.0;
        lin = vec3(c.r <= 0.5 ? low.r : high.r, c.g <= 0.5 ? low.g : high.g, c.b <= 0.5 ? low.b : high.b);
        float luma = max(dot(lin, vec3(0.2627, 0.678, 0.0593)), 0.0);
        lin = bt2020To709 * (lin * (1000.0 * pow(luma, 0.2) / uhdrbuf.displayMaxLuminance));
        peak = 10.0;
    }
    if (uhdrbuf.enableTonemap != 0) {
        float scale = 1.0 / hable(peak);
        lin = vec3(hable(max(lin.r, 0.0)), hable(max(lin.g, 0.0)), hable(max(lin.b, 0.0))) * scale;
    }
    return pow(max(lin, vec3(0.0)), vec3(1.0 / 2.4));
}

void main()
{
    vec3 yuv = vec3(texture(texSamplerY, vTexCoordY).r, texture(texSamplerUV, vTexCoordUV).ra);
    fragColor = vec4(hdrToWorking(ubuf.matYuvToRgb * (yuv - ubuf.yuvOffset)), 1.0);
}
