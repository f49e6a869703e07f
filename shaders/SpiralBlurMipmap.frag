// Spiral blur read from a mipmapped copy: the taps of the plain spiral blur, each at the explicit
// level |center - s0| / 0.2 (s0 the first tap), so that the blur widens away from the centre.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 center;
    vec2 blurRadians;
    vec2 firstRadians;
    int sampleCount;
    float width;
    float height;
    float radius;
    int fullScreen;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

vec2 Turn(vec2 r, vec2 sinCos)
{
    return vec2(r.x * sinCos.y - r.y * sinCos.x, r.x * sinCos.x + r.y * sinCos.y);
}

void main()
{
    vec2 size = vec2(ubuf.width, ubuf.height);
    vec2 c = ubuf.center * size;
    vec2 r = vTexCoord * size - c;
    if (ubuf.fullScreen == 0 && length(r) > ubuf.radius) {
        fragColor = textureLod(texSampler, vTexCoord, 0.0);
        return;
    }
    r = Turn(r, ubuf.firstRadians);
    vec2 s0 = (c + r) / size;
    float lod = length(ubuf.center - s0) / 0.2;
    vec4 sum = textureLod(texSampler, s0, lod);
    for (int k = 1; k < 16; ++k) {
        r = Turn(r, ubuf.blurRadians);
        sum += textureLod(texSampler, (c + r) / size, lod);
    }
    fragColor = sum / float(max(ubuf.sampleCount, 1));
}
