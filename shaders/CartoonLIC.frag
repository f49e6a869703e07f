// Cartoon lines in colour: the lines smoothed along the edge direction (line integral
// convolution over the tangent field), four steps each way.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float gaussianWeight[9];
    vec2 sampleStep;
    vec3 edgeColor;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D fieldSampler;

vec2 direction(vec2 q)
{
    return texture(fieldSampler, q).rg * 2.0 - 1.0;
}

void main()
{
    vec2 p = vTexCoord;
    vec4 sum = texture(texSampler, p) * ubuf.gaussianWeight[4];
    float total = 0.0;
    for (int side = 0; side < 2; ++side) {
        vec2 q = p;
        vec2 d = side == 0 ? direction(p) : -direction(p);
        for (int k = 0; k < 4; ++k) {
            q += d * ubuf.sampleStep;
            total += length(d);
            sum += texture(texSampler, q) * ubuf.gaussianWeight[side == 0 ? 5 + k : 3 - k];
            vec2 next = direction(q);
            d = dot(next, d) < 0.0 ? -next : next;
        }
    }
    float a = smoothstep(0.3, 0.7, sum.a);
    if (total == 0.0)
        a = max(a, texture(texSampler, p - vec2(ubuf.sampleStep.x, 0.0)).a);
    fragColor = vec4(ubuf.edgeColor + a * (sum.rgb - ubuf.edgeColor), 1.0);
}
