// A linear gradient along gradientDir from gradientStartPt, read from a premultiplied ramp:
//   p = dot(pos - start, dir) / dot(dir, dir); colour = ramp(p) with its rgb times rgbGain.
#version 440

layout(location = 0) in vec2 vPos;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    mat4 mvp;
    vec2 gradientStartPt;
    vec2 gradientDir;
    float rgbGain;
} ubuf;

layout(binding = 1) uniform sampler2D gradientTexSampler;

void main()
{
    float len2 = max(dot(ubuf.gradientDir, ubuf.gradientDir), 1e-20);
    float p = dot(vPos - ubuf.gradientStartPt, ubuf.gradientDir) / len2;
    vec4 c = texture(gradientTexSampler, vec2(p, 0.0));
    fragColor = vec4(c.rgb * ubuf.rgbGain, c.a);
}
