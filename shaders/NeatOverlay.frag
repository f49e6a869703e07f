// Neat, final pass: the detail layer (centred on 0.5) subtracted twice from the input inside a skin
// key (reddish, not bright), by the intensity; alpha is the input's.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    mat3 texCoordMatrix;
    float intensity;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D highpassSampler;

void main()
{
    vec4 c = texture(texSampler, (ubuf.texCoordMatrix * vec3(vTexCoord, 1.0)).xy);
    vec3 d = texture(highpassSampler, vTexCoord).rgb;
    vec3 f = c.rgb + 2.0 * (1.0 - d) - 1.0;
    float gray = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
    float key = smoothstep(0.2, 0.4, c.r) * (1.0 - smoothstep(0.6, 0.99, gray));
    fragColor = vec4(mix(c.rgb, f, ubuf.intensity * 0.45 * key), c.a);
}
