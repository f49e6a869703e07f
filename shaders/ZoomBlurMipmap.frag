// Zoom blur from two downscaled copies: the zoom steps run on both texture coordinates at once,
// each toward the centre with its own step, and every tap cross-fades the larger copy (first
// coordinate) into the smaller one (second coordinate) by interpolateParam.
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in vec2 vAlphaTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 center;
    vec2 texelStep;
    float blurLength;
    int sampleCount;
    float interpolateParam;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D smallSampler;

vec2 Shift(vec2 t)
{
    vec2 dir = ubuf.center - t;
    dir = dir / max(1.0, 2.0 * length(dir));
    return ubuf.texelStep * ubuf.blurLength * dir * 2.0 / max(1.0, float(ubuf.sampleCount) - 1.0);
}

void main()
{
    vec2 shift1 = Shift(vTexCoord);
    vec2 shift2 = Shift(vAlphaTexCoord);
    vec4 sum = vec4(0.0);
    for (int k = 0; k < 16; ++k) {
        if (k < ubuf.sampleCount)
            sum += mix(texture(texSampler, vTexCoord + float(k) * shift1),
                       texture(smallSampler, vAlphaTexCoord + float(k) * shift2), ubuf.interpolateParam);
    }
    fragColor = sum / float(max(ubuf.sampleCount, 1));
}
