// Optical compensation, flat to angular: the point's direction and its distance folded by the wrap
// mode, then per axis the angle whose sine it is on the circle of the other axis. The optical
// centre (|p| 0) and the circle's rim (radius 0) are held off so that no angle is undefined.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 enabledAxis;
    vec4 inputRange;
    vec4 outputRange;
    vec4 wrapMode;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec2 p = ubuf.inputRange.xy + (ubuf.inputRange.zw - ubuf.inputRange.xy) * vTexCoord;
    float L = length(p);
    vec2 u = L > 1e-6 ? p / L : vec2(0.0);
    vec2 q = u * mod(L, 1.0);
    bool outside = L >= 1.0;
    vec2 mirrored = outside ? u - q : q;
    vec2 clamped = outside ? u : q;
    q = mix(q, mirrored, ubuf.wrapMode.y);
    q = mix(q, clamped, ubuf.wrapMode.z);
    vec2 radius = vec2(sqrt(max(1.0 - q.y * q.y, 0.0)), sqrt(max(1.0 - q.x * q.x, 0.0)));
    radius = mix(vec2(1.0), radius, ubuf.enabledAxis);
    vec2 theta = asin(clamp(q / max(radius, vec2(1e-6)), -1.0, 1.0));
    fragColor = texture(texSampler, (theta - ubuf.outputRange.xy) / (ubuf.outputRange.zw - ubuf.outputRange.xy));
}
