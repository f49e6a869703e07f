// Basic image adjustment, the channel curve's pass: draws a quad given in clip space and hands on the
// pixel's texture coordinate and the one four target rows further on (zw). The passes of the effect
// (this one, and the first and second passes' vertex stages the same way) read the texel there only
// to bring its memory in early: a software rasteriser shades a tile's 4 × 4 pixel blocks row by row,
// so those rows are drawn about a row of blocks later, and their texels are then in the cache instead
// of each block waiting on memory for its own (a quarter to a third of a pass's time went on that
// wait). "Further on" follows the quad: rows run the target's way when the quad draws the input
// upright, against it when the quad turns the input over (an input stored top row first).
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec4 vTexCoord;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    // +1 where the texture coordinate grows with the target's rows, -1 where the quad turns it over.
    float rowStep = (texCoord.y > 0.5) == (pos.y > 0.0) ? 1.0 : -1.0;
    vTexCoord = vec4(texCoord, texCoord.x, texCoord.y + rowStep * 4.0 / float(textureSize(texSampler, 0).y));
    gl_Position = vec4(pos, 0.0, 1.0);
}
