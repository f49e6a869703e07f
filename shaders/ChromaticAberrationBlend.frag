// Chromatic aberration, blend pass: the signed fringes added to the (optionally grey) picture;
// "lighten" keeps the per-component minimum of picture and result, "darken" the maximum.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 blendingMode;
    float grayscale;
    mat3 texCoordMatrix;
} ubuf;

layout(binding = 1) uniform sampler2D inputSampler;
layout(binding = 2) uniform sampler2D fringeSampler;

void main()
{
    vec4 a = texture(fringeSampler, vTexCoord) * 2.0 - 1.0;
    vec4 o = texture(inputSampler, (ubuf.texCoordMatrix * vec3(vTexCoord, 1.0)).xy);
    float y = dot(o.rgb, vec3(0.2125999927520751953125, 0.715200006961822509765625, 0.072200000286102294921875));
    o = mix(o, vec4(y, y, y, o.a), ubuf.grayscale);
    a = a + o;
    vec4 lo = min(o, a);
    vec4 hi = max(o, a);
    vec4 f = mix(a, lo, ubuf.blendingMode.x);
    f = mix(f, hi, ubuf.blendingMode.y);
    fragColor = f;
}
