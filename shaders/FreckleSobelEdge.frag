// Blemish edges: the Sobel magnitude of the red channel (spots show best there on skin), cut below
// a threshold and amplified, kept only where the colour looks like skin, times the centre's alpha.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 sampleStep;
    float strength;
    float threshold;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

float RedAt(vec2 offset)
{
    return texture(texSampler, vTexCoord + offset * ubuf.sampleStep).r;
}

void main()
{
    float tl = RedAt(vec2(-1.0, 1.0));
    float t = RedAt(vec2(0.0, 1.0));
    float tr = RedAt(vec2(1.0, 1.0));
    float l = RedAt(vec2(-1.0, 0.0));
    float r = RedAt(vec2(1.0, 0.0));
    float bl = RedAt(vec2(-1.0, -1.0));
    float b = RedAt(vec2(0.0, -1.0));
    float br = RedAt(vec2(1.0, -1.0));
    float horizontal = 2.0 * r + tr + br - 2.0 * l - tl - bl;
    float vertical = 2.0 * t + tl + tr - 2.0 * b - bl - br;
    float grad = length(vec2(horizontal, vertical)) * 0.1768;
    grad *= step(ubuf.threshold, grad);
    grad = min(grad * 10.0 * ubuf.strength, 1.0);
    vec4 centre = texture(texSampler, vTexCoord);
    float gray = dot(centre.rgb, vec3(0.2126, 0.7152, 0.0722));
    float skinKey = smoothstep(0.2, 0.4, centre.r) * (1.0 - smoothstep(0.6, 0.99, gray));
    fragColor = vec4(grad * skinKey) * centre.a;
}
