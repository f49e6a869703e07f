// Spiral blur: sixteen taps on the circle through the pixel around the centre, spread evenly over
// the arc and centred on the pixel, turning counter-clockwise for positive angles. Outside the radius,
// unless the whole frame is blurred, the pixel is left as it is.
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
        fragColor = texture(texSampler, vTexCoord);
        return;
    }
    r = Turn(r, ubuf.firstRadians);
    vec4 sum = texture(texSampler, (c + r) / size);
    for (int k = 1; k < 16; ++k) {
        r = Turn(r, ubuf.blurRadians);
        sum += texture(texSampler, (c + r) / size);
    }
    fragColor = sum / float(max(ubuf.sampleCount, 1));
}
