// Texture style: the texture as a signed modulation around mid-grey, 1.6·t − 0.8 per channel,
// added with the intensity inside the picture's alpha.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    mat3 texCoordMatrix;
    float intensity;
    float texScaleInv;
    float rgbGain;
} ubuf;

layout(binding = 1) uniform sampler2D inputSampler;
layout(binding = 2) uniform sampler2D styleSampler;

void main()
{
    vec4 o = texture(inputSampler, (ubuf.texCoordMatrix * vec3(vTexCoord, 1.0)).xy);
    vec4 t = texture(styleSampler, vTexCoord * ubuf.texScaleInv);
    vec3 d = (t.rgb * 0.4000000059604644775390625 - 0.20000000298023223876953125) * 4.0;
    vec3 c = o.rgb + d * ubuf.intensity * ubuf.rgbGain;
    fragColor = vec4(mix(o.rgb, c, o.a), o.a);
}
