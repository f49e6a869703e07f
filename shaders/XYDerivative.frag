// The structure-tensor terms of the Sobel gradients over RGB: (gx·gx, gx·gy, (gy·gy + 1) / 2, 1).
#version 440

layout(location = 0) in vec2 vTopLeft;
layout(location = 1) in vec2 vTop;
layout(location = 2) in vec2 vTopRight;
layout(location = 3) in vec2 vLeft;
layout(location = 4) in vec2 vRight;
layout(location = 5) in vec2 vBottomLeft;
layout(location = 6) in vec2 vBottom;
layout(location = 7) in vec2 vBottomRight;

layout(location = 0) out vec4 fragColor;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec3 tl = texture(texSampler, vTopLeft).rgb;
    vec3 t = texture(texSampler, vTop).rgb;
    vec3 tr = texture(texSampler, vTopRight).rgb;
    vec3 l = texture(texSampler, vLeft).rgb;
    vec3 r = texture(texSampler, vRight).rgb;
    vec3 bl = texture(texSampler, vBottomLeft).rgb;
    vec3 b = texture(texSampler, vBottom).rgb;
    vec3 br = texture(texSampler, vBottomRight).rgb;
    vec3 gx = (tr - tl) + 2.0 * (r - l) + (br - bl);
    vec3 gy = (tl - bl) + 2.0 * (t - b) + (tr - br);
    fragColor = vec4(dot(gx, gx), dot(gx, gy), (dot(gy, gy) + 1.0) * 0.5, 1.0);
}
