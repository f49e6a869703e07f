// Temperature and tint: the straight colour in linear light goes to CIE XYZ, through the chromatic
// adaptation matrix and back. Nothing is clamped; alpha is kept.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    mat3 transformMat;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

float decodeChannel(float x)
{
    return x < 0.04045 ? x * 25.0 / 323.0 : pow((200.0 * x + 11.0) / 211.0, 2.4);
}

float encodeChannel(float x)
{
    return x < 0.0031308 ? x * 323.0 / 25.0 : (211.0 * pow(x, 1.0 / 2.4) - 11.0) / 200.0;
}

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    vec3 rgb = c.rgb / max(c.a, 0.001);
    vec3 L = vec3(decodeChannel(rgb.r), decodeChannel(rgb.g), decodeChannel(rgb.b));
    vec3 xyz = vec3(dot(L, vec3(0.4124, 0.3576, 0.1805)), dot(L, vec3(0.2126, 0.7152, 0.0722)),
                    dot(L, vec3(0.0193, 0.1192, 0.9505)));
    xyz = ubuf.transformMat * xyz;
    L = vec3(dot(xyz, vec3(3.2406254, -1.5372080, -0.4986286)), dot(xyz, vec3(-0.9689307, 1.8757561, 0.0415175)),
             dot(xyz, vec3(0.0557101, -0.2040210, 1.0569960)));
    rgb = vec3(encodeChannel(L.r), encodeChannel(L.g), encodeChannel(L.b));
    fragColor = vec4(rgb * c.a, c.a);
}
