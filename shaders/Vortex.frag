// Vortex: inside a disc of the given radius (a fraction of the frame, in a square space of 512
// units) every point turns about the centre by twice the angle at the centre, falling off with the
// square of its distance to nothing at the rim. The colour follows the turned point; the alpha stays.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float radius;
    float angle;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    const float res = 512.0;
    float discRadius = res * ubuf.radius;
    vec2 xy = vTexCoord * res;
    vec2 d = xy - vec2(res / 2.0);
    float r = length(d);
    vec2 p = xy;
    if (r < discRadius) {
        float f = r / discRadius;
        float beta = atan(d.y, d.x) + radians(ubuf.angle) * 2.0 * (1.0 - f * f);
        p = vec2(res / 2.0) + vec2(cos(beta), sin(beta)) * r;
    }
    fragColor = vec4(texture(texSampler, p / res).rgb, texture(texSampler, vTexCoord).a);
}
