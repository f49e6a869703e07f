// Noise, blend pass: the signed grain added to the picture where the grain frame's alpha says so,
// in colour or as its luma.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    mat3 texCoordMatrix;
    float grayscale;
} ubuf;

layout(binding = 1) uniform sampler2D inputSampler;
layout(binding = 2) uniform sampler2D noiseSampler;

void main()
{
    vec4 o = texture(inputSampler, (ubuf.texCoordMatrix * vec3(vTexCoord, 1.0)).xy);
    vec4 z = texture(noiseSampler, vTexCoord);
    vec3 d = 2.0 * z.rgb - 1.0;
    vec3 c = o.rgb + d;
    vec3 g = o.rgb + dot(d, vec3(0.2125999927520751953125, 0.715200006961822509765625, 0.072200000286102294921875));
    c = mix(c, g, ubuf.grayscale);
    fragColor = vec4(mix(o.rgb, c, z.a), o.a);
}
