// Edge, Roberts cross on the red channel of the neighbours sampleStep apart; the gradient is
// thresholded (hard, or soft with smoothEdge), scaled by strength and drawn in the edge colour,
// weighted by the centre's alpha.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec3 color;
    float strength;
    vec2 sampleStep;
    float threshold;
    float smoothEdge;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

float t(float dx, float dy)
{
    return texture(texSampler, vTexCoord + ubuf.sampleStep * vec2(dx, dy)).r;
}

void main()
{
    vec4 centre = texture(texSampler, vTexCoord);
    float g = abs(centre.r - t(1.0, 1.0)) + abs(t(0.0, 1.0) - t(1.0, 0.0));
    float soft = smoothstep(ubuf.threshold, ubuf.threshold + 0.4, g);
    float hard = step(ubuf.threshold, g);
    g = g * mix(hard, soft, ubuf.smoothEdge);
    g = min(g * 10.0 * ubuf.strength, 1.0);
    fragColor = vec4(ubuf.color, 1.0) * g * centre.a;
}
