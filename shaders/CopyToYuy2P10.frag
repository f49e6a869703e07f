// Two pixels per texel into packed 10-bit Y0 U Y1 V codes.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec4 coeffY;
    vec4 coeffU;
    vec4 coeffV;
    float sPerHalfTexel;
    float scaleFactor;
    float scaleOffset;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec3 left = texture(texSampler, vec2(vTexCoord.x - ubuf.sPerHalfTexel, vTexCoord.y)).rgb;
    vec3 right = texture(texSampler, vec2(vTexCoord.x + ubuf.sPerHalfTexel, vTexCoord.y)).rgb;
    vec4 texel = vec4(dot(vec4(left, 1.0), ubuf.coeffY), dot(vec4(left, 1.0), ubuf.coeffU),
                       dot(vec4(right, 1.0), ubuf.coeffY), dot(vec4(left, 1.0), ubuf.coeffV));
    // 10-bit codes, rounded, then placed where the read-back expects them.
    fragColor = (floor(clamp(texel, 0.0, 1.0) * 1023.0 + 0.5) + ubuf.scaleOffset) * ubuf.scaleFactor;
}
