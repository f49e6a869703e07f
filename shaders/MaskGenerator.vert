// A mask mesh vertex: the position is already in clip space; the intensity is interpolated.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in float intensity;

layout(location = 0) out float vIntensity;

void main()
{
    vIntensity = intensity;
    gl_Position = vec4(pos, 0.0, 1.0);
}
