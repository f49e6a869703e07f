// Line colour: how dark the input is (its ink) decides between the ground (white, or transparent)
// and the fill (a colour or the gradient frame); the glow lightens the darkest strokes towards
// white and lifts every channel to its square root.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    mat3 texCoordMatrix;
    vec3 color;
    float transparent;
    float isGradient;
    float isGlow;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D gradientSampler;

void main()
{
    vec3 p = ubuf.texCoordMatrix * vec3(vTexCoord, 1.0);
    vec4 s = texture(texSampler, p.xy);
    float ink = 0.2126 * (1.0 - s.r) + 0.7152 * (1.0 - s.g) + 0.0722 * (1.0 - s.b);
    float glow = smoothstep(0.7, 0.95, ink) * ubuf.isGlow;
    vec3 fill = mix(ubuf.color, texture(gradientSampler, vTexCoord).rgb, ubuf.isGradient);
    vec3 opaque = mix(vec3(1.0), fill, ink);
    vec3 clear = fill * ink;
    vec3 c = mix(opaque, clear, ubuf.transparent);
    if (ubuf.isGlow == 1.0)
        c = sqrt(mix(c, vec3(1.0), glow));
    float alpha = ubuf.transparent == 1.0 ? s.a * ink : s.a;
    fragColor = vec4(c, alpha);
}
