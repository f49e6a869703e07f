// Glitter, highlight pass: a texel bright enough and brighter than the mean of its neighbours
// keeps its luma, scaled by both steps; everything else becomes 0.
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in vec2 vLeft;
layout(location = 2) in vec2 vRight;
layout(location = 3) in vec2 vUp;
layout(location = 4) in vec2 vDown;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 sampleStep;
    vec2 lumaEdges;
    vec2 minusEdges;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    float c = texture(texSampler, vTexCoord).r;
    float m = (texture(texSampler, vLeft).r + texture(texSampler, vRight).r + texture(texSampler, vUp).r +
               texture(texSampler, vDown).r) * 0.25;
    float k = smoothstep(ubuf.lumaEdges.x, ubuf.lumaEdges.y, c) * smoothstep(ubuf.minusEdges.x, ubuf.minusEdges.y, c - m);
    fragColor = vec4(c * k);
}
