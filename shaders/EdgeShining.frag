// Edge shining: the picture lightened towards the screen of itself and its wide blur where the
// blurred edges are (three times their value), per channel and not clamped; the picture's alpha.
#version 440

layout(location = 0) in vec2 vBgTexCoord;
layout(location = 1) in vec2 vFgTexCoord;
layout(location = 2) in vec2 vMaskTexCoord;

layout(location = 0) out vec4 fragColor;

layout(binding = 0) uniform sampler2D bgSampler;
layout(binding = 1) uniform sampler2D fgSampler;
layout(binding = 2) uniform sampler2D maskSampler;

void main()
{
    vec4 b = texture(bgSampler, vBgTexCoord);
    vec4 f = texture(fgSampler, vFgTexCoord);
    vec4 m = 3.0 * texture(maskSampler, vMaskTexCoord);
    vec3 s = vec3(1.0) - (vec3(1.0) - b.rgb) * (vec3(1.0) - f.rgb);
    vec4 r = mix(b, vec4(s, f.a), m);
    fragColor = vec4(r.rgb, b.a);
}
