// One level of the picture's mean: every target texel is the area average of the source texels it
// covers. A level is at most half its source in each direction, so a target texel spans at most three
// source texels (an odd size) and touches at most four along each axis.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 sourceSize; // source texels
    vec2 span;       // source texels per target texel
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

// The overlap of the texel [i, i + 1) with [lo, hi).
float overlap(float i, float lo, float hi)
{
    return max(0.0, min(i + 1.0, hi) - max(i, lo));
}

void main()
{
    vec2 lo = floor(vTexCoord * ubuf.sourceSize / ubuf.span) * ubuf.span;
    vec2 hi = min(lo + ubuf.span, ubuf.sourceSize);
    vec2 first = floor(lo);
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int y = 0; y < 4; ++y) {
        float ty = first.y + float(y);
        float wy = overlap(ty, lo.y, hi.y);
        for (int x = 0; x < 4; ++x) {
            float tx = first.x + float(x);
            float w = overlap(tx, lo.x, hi.x) * wy;
            if (w > 0.0) {
                sum += w * texture(texSampler, (vec2(tx, ty) + 0.5) / ubuf.sourceSize);
                total += w;
            }
        }
    }
    fragColor = sum / max(total, 1e-6);
}
