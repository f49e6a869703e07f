// Line effect: every one-pixel line (a row when isHorizontal, else a column) is shifted along
// itself by its own amount, read from a one-row texture of one texel per line.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float blurCoeff;
    int isHorizontal;
    int isSwipeInverse;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D offsetSampler;

void main()
{
    vec2 uv = vTexCoord;
    float horizontal = float(ubuf.isHorizontal);
    vec2 orient = vec2(1.0 - horizontal, horizontal);
    float offset = texture(offsetSampler, vec2(dot(orient, uv), 0.5)).r * ubuf.blurCoeff;
    vec2 shift = (1.0 - orient) * offset;
    if (ubuf.isSwipeInverse == 1)
        shift = -shift;
    fragColor = texture(texSampler, uv + shift);
}
