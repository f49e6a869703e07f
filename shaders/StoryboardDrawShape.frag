// A premultiplied glyph texel faded by the shape opacity, or, for shadows, the texel's coverage in
// the shape colour; the colour gain brightens the result for HDR targets.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 mvp;
    vec4 shapeColor;
    float useShapeColor;
    float rgbGain;
} ubuf;

layout(binding = 1) uniform sampler2D shapeSampler;

void main()
{
    vec4 texel = texture(shapeSampler, vTexCoord);
    vec4 c = ubuf.useShapeColor > 0.5 ? vec4(ubuf.shapeColor.rgb, 1.0) * (texel.a * ubuf.shapeColor.w)
                                      : texel * ubuf.shapeColor.w;
    fragColor = vec4(c.rgb * ubuf.rgbGain, c.a);
}
