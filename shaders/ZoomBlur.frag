// Zoom blur, plain: the mean of sampleCount taps on the segment from the pixel toward the centre,
// whose length in pixels is 2·blurLength/W times the pixel's distance from the centre (capped at half
// the frame), so pixels at the centre stay sharp.
#version 440

layout(location = 0) in vec2 vTexCoord;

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

void main()
{
    vec2 dir = ubuf.center - vTexCoord;
    dir = dir / max(1.0, 2.0 * length(dir));
    vec2 shift = ubuf.texelStep * ubuf.blurLength * dir * 2.0 / max(1.0, float(ubuf.sampleCount) - 1.0);
    vec4 sum = vec4(0.0);
    for (int k = 0; k < 16; ++k) {
        if (k < ubuf.sampleCount)
            sum += texture(texSampler, vTexCoord + float(k) * shift);
    }
    fragColor = sum / float(max(ubuf.sampleCount, 1));
}
