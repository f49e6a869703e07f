// Mid-tones: white where the straight colour's grey level lies in the band (widened towards black
// and white by the tolerance), transparent elsewhere, or the other way round when inverted; the
// matte is premultiplied by the picture's alpha.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float thresMin;
    float thresMax;
    float tolerance;
    float inverseMidTones;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    vec3 rgb = c.a > 0.0 ? min(c.rgb / c.a, vec3(1.0)) : vec3(0.0);
    float gray = dot(rgb, vec3(0.299, 0.587, 0.114));
    float low = (1.0 - ubuf.tolerance) * ubuf.thresMin;
    float high = ubuf.thresMax + (1.0 - ubuf.thresMax) * ubuf.tolerance;
    float m = (gray >= low && gray <= high) ? 1.0 : 0.0;
    if (ubuf.inverseMidTones == 1.0)
        m = 1.0 - m;
    m *= c.a;
    fragColor = vec4(m, m, m, m);
}
