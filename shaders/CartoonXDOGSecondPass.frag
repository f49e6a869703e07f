// Cartoon lines, down: the two blurs finished, and their thresholded difference as the edge mask in
// alpha (1 on flat areas, 0 on lines).
#version 440

layout(location = 0) in vec2 vTexCoord0;
layout(location = 1) in vec2 vTexCoord1;
layout(location = 2) in vec2 vTexCoord2;
layout(location = 3) in vec2 vTexCoord3;
layout(location = 4) in vec2 vTexCoord4;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float ngWeight[3];
    float wgWeight[5];
    vec2 sampleStep;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec2 vTexCoord[5] = vec2[5](vTexCoord0, vTexCoord1, vTexCoord2, vTexCoord3, vTexCoord4);
    float n = 0.0, w = 0.0;
    for (int i = 0; i < 5; ++i) {
        vec2 t = texture(texSampler, vTexCoord[i]).rg;
        w += ubuf.wgWeight[i] * t.g;
        if (i >= 1 && i <= 3)
            n += ubuf.ngWeight[i - 1] * t.r;
    }
    float tau = 0.983 - 0.015 * (1.0 - smoothstep(0.5, 1.0, n));
    // Below mid-grey the threshold works on contrast rather than level: its bias grew with the
    // brightness, so on dark or saturated flat colours (pure red, pure blue) it fell below the soft
    // step and filled the whole area with the line colour. There the bias stays at mid-grey's and
    // the blurs' difference counts relative to the level, so a dark side of an edge still draws.
    float level = max(w, 0.5);
    float gain = level / max(w, 0.05);
    float edge = smoothstep(0.0025, 0.0175, (n - w) * gain + (1.0 - tau) * level);
    fragColor = vec4(1.0, 1.0, 1.0, edge);
}
