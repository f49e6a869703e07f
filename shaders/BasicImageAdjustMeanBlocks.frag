// The first level of the picture's mean when the picture divides into whole blocks of 8 × 8 texels
// (1080p, 720p and 4K do): every target texel is the plain average of its block. The same average
// as the general level (BasicImageAdjustMean), without the overlap weights and the loop bounds a
// block cut by the level's edges needs; loops of constant length, which the compiler unrolls,
// cost a software rasteriser far less than the general level's loops whose bounds vary per texel.
// Each source texel's straight colour is first limited to colourLimit, as there.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 sourceSize; // source texels
    vec2 span;       // source texels per target texel: 8 × 8 here
    float colourLimit;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

const int kBlock = 8;

void main()
{
    ivec2 origin = ivec2(floor(vTexCoord * ubuf.sourceSize / ubuf.span)) * kBlock;
    vec4 sum = vec4(0.0);
    for (int y = 0; y < kBlock; ++y) {
        for (int x = 0; x < kBlock; ++x) {
            vec4 t = texelFetch(texSampler, origin + ivec2(x, y), 0);
            sum += vec4(min(t.rgb, vec3(t.a * ubuf.colourLimit)), t.a);
        }
    }
    fragColor = sum * (1.0 / float(kBlock * kBlock));
}
