// Un-premultiplies, raises to gamaValue, encodes with the sRGB transfer curve, clamps and premultiplies
// again.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float gamaValue;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

float encode(float x)
{
    return x < 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
}

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    vec3 straight = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
    straight = pow(max(straight, vec3(0.0)), vec3(ubuf.gamaValue));
    vec3 encoded = clamp(vec3(encode(straight.r), encode(straight.g), encode(straight.b)), 0.0, 1.0);
    fragColor = vec4(encoded * c.a, c.a);
}
