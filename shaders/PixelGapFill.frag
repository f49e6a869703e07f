// Pixel gap fill: a one-pixel checkerboard of black over the input, the alpha kept everywhere. At
// a pixel centre the mark is 1 where column plus row (from the picture's top) is even.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    float height;
    float width;
    float flipped;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    float v = ubuf.flipped > 0.5 ? 1.0 - vTexCoord.y : vTexCoord.y;
    float mark = floor(mod(vTexCoord.x * ubuf.width + v * ubuf.height + 0.2, 2.0));
    vec4 c = texture(texSampler, vTexCoord);
    fragColor = vec4(c.rgb * (1.0 - mark), c.a);
}
