// Optical compensation, angular to flat: the sines of the angles, each scaled by the cosine of the
// other axis's angle where that axis is enabled.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    vec2 enabledAxis;
    vec4 inputRange;
    vec4 outputRange;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec2 a = ubuf.inputRange.xy + (ubuf.inputRange.zw - ubuf.inputRange.xy) * vTexCoord;
    vec2 radius = mix(vec2(1.0), vec2(cos(a.y), cos(a.x)), ubuf.enabledAxis);
    vec2 q = vec2(sin(a.x), sin(a.y)) * radius;
    fragColor = texture(texSampler, (q - ubuf.outputRange.xy) / (ubuf.outputRange.zw - ubuf.outputRange.xy));
}
