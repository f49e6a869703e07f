// Glitter, luma pass: the picture's luma in the colour channels, its alpha kept.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec4 c = texture(texSampler, vTexCoord);
    float y = dot(c.rgb, vec3(0.2125999927520751953125, 0.715200006961822509765625, 0.072200000286102294921875));
    fragColor = vec4(y, y, y, c.a);
}
