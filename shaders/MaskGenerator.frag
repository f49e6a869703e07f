// The mask value: a smoothstep of the interpolated intensity, in all four channels.
#version 440

layout(location = 0) in float vIntensity;

layout(location = 0) out vec4 fragColor;

void main()
{
    float t = clamp(vIntensity, 0.0, 1.0);
    fragColor = vec4(t * t * (3.0 - 2.0 * t));
}
