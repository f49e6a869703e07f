// Mosaic: every cell of the grid takes the mean of the input at its two corners. The grid is laid
// from the picture's top-left corner; `flipped` says that texture coordinates run from the bottom.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    vec2 unitSize;
    float alignCenter;
    float flipped;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

vec2 Picture(vec2 p)
{
    return ubuf.flipped > 0.5 ? vec2(p.x, 1.0 - p.y) : p;
}

void main()
{
    vec2 p = Picture(vTexCoord);
    vec2 hi = ceil(p / ubuf.unitSize) * ubuf.unitSize;
    vec2 lo = floor(p / ubuf.unitSize) * ubuf.unitSize;
    fragColor = (texture(texSampler, Picture(hi)) + texture(texSampler, Picture(lo))) * 0.5;
}
