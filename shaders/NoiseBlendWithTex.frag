// Noise, blend pass with an overlay texture: the overlay (scaled, gained) mixed in with an overlay
// blend first, then the grain added as in the plain blend.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    mat3 texCoordMatrix;
    float grayscale;
    float texIntensity;
    float texScaleInv;
    float rgbGain;
    float overlayFlip;
} ubuf;

layout(binding = 1) uniform sampler2D inputSampler;
layout(binding = 2) uniform sampler2D noiseSampler;
layout(binding = 3) uniform sampler2D overlaySampler;

void main()
{
    vec4 o = texture(inputSampler, (ubuf.texCoordMatrix * vec3(vTexCoord, 1.0)).xy);
    vec4 z = texture(noiseSampler, vTexCoord);
    vec2 uv = vec2(vTexCoord.x, mix(vTexCoord.y, 1.0 - vTexCoord.y, ubuf.overlayFlip));
    vec4 t = texture(overlaySampler, uv * ubuf.texScaleInv);
    t.rgb *= ubuf.rgbGain;
    vec3 low = 2.0 * o.rgb * t.rgb;
    vec3 high = 1.0 - 2.0 * (1.0 - o.rgb) * (1.0 - t.rgb);
    vec3 overlaid = mix(high, low, vec3(lessThan(o.rgb, vec3(0.5))));
    o.rgb = mix(o.rgb, overlaid, ubuf.texIntensity);
    vec3 d = 2.0 * z.rgb - 1.0;
    vec3 c = o.rgb + d;
    vec3 g = o.rgb + dot(d, vec3(0.2125999927520751953125, 0.715200006961822509765625, 0.072200000286102294921875));
    c = mix(c, g, ubuf.grayscale);
    fragColor = vec4(mix(o.rgb, c, z.a), o.a);
}
