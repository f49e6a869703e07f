// Texture warp: the texture displaced by the picture's luma, then a colour dodge o / (1 − t) with
// the denominator kept above 1e-3, inside the picture's alpha.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 shift;
    mat3 texCoordMatrix;
} ubuf;

layout(binding = 1) uniform sampler2D inputSampler;
layout(binding = 2) uniform sampler2D warpSampler;

void main()
{
    vec4 o = texture(inputSampler, (ubuf.texCoordMatrix * vec3(vTexCoord, 1.0)).xy);
    float y = dot(o.rgb, vec3(0.2125999927520751953125, 0.715200006961822509765625, 0.072200000286102294921875));
    vec4 t = texture(warpSampler, vTexCoord - ubuf.shift * y);
    vec3 c = o.rgb + t.rgb * o.rgb / max(1.0 - t.rgb, vec3(0.001));
    fragColor = vec4(mix(o.rgb, c, o.a), o.a);
}
