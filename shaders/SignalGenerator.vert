// Signal generator: each grid vertex moves across the wave's direction by a sine of its phase
// (the constant is 6.28), less a dead zone; without repeat only one period is displaced.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 texCoord;

layout(location = 0) out vec2 vTexCoord;

layout(std140, binding = 1) uniform buf
{
    mat3 texCoordMatrix;
    float frequency;
    float time;
    float amplitude;
    float amplitudeThresh;
    float repeatWave;
    float horizontal;
} ubuf;

void main()
{
    vTexCoord = (ubuf.texCoordMatrix * vec3(texCoord, 1.0)).xy;
    float x = ubuf.horizontal == 0.0 ? (pos.y + 1.0) / 2.0 - ubuf.time : (pos.x + 1.0) / 2.0 - ubuf.time;
    float w = sin(6.28 * ubuf.frequency * x) * ubuf.amplitude;
    w = sign(w) * max(abs(w) - ubuf.amplitudeThresh, 0.0) * 2.0;
    if (ubuf.repeatWave != 1.0 && (x < 0.0 || x > 1.0 / max(ubuf.frequency, 0.0001)))
        w = 0.0;
    vec2 p = ubuf.horizontal == 0.0 ? vec2(pos.x + w, pos.y) : vec2(pos.x, pos.y + w);
    gl_Position = vec4(p, 0.0, 1.0);
}
