// Particles with tables and rotation: as the table program, the square also turned by its rotation,
// its spin and, with auto-rotation, its direction of motion.
#version 440

layout(location = 0) in vec2 pos;
layout(location = 1) in vec4 data; // birthTime, life, startSize, endSize
layout(location = 2) in vec4 dir;  // vx, vy, ax, ay
layout(location = 3) in vec4 color;
layout(location = 4) in vec2 location;
layout(location = 5) in vec2 texCoord;
layout(location = 6) in vec3 rotation; // rotation, rotationVelocity, autoRotation

layout(location = 0) out vec4 vColor;
layout(location = 1) out vec2 vTexCoord;
layout(location = 2) out float vLife;

layout(std140, binding = 0) uniform CUniformBlock
{
    mat4 mvpMatrix;
    float timestamp;
    float opacity;
    float rgbGain;
} cubuf;

layout(std140, binding = 1) uniform UniformBlock
{
    int entryEffect;
    float sizeTable[64];
    float opacityTable[64];
} ubuf;

void hide()
{
    gl_Position = cubuf.mvpMatrix * vec4(pos, 0.0, 1.0);
    vColor = vec4(0.0);
    vTexCoord = texCoord;
    vLife = 0.0;
}

void main()
{
    float age = cubuf.timestamp - data.x;
    float t = age / data.y;
    if (t < 0.0 || t > 1.0) {
        hide();
        return;
    }
    float size = data.z + (data.w - data.z) * t;
    float fade = 1.0;
    float fadeIn = min(10.0 * t, 1.0);
    float fadeOut = 1.0 - clamp(4.0 * (t - 0.75), 0.0, 1.0);
    int i = int(floor(63.0 * t));
    size *= ubuf.sizeTable[i];
    fade *= ubuf.opacityTable[i];
    if (ubuf.entryEffect == 1)
        fade *= fadeIn * fadeOut;
    else if (ubuf.entryEffect == 2)
        size *= fadeIn * fadeOut;
    if (size <= 0.0) {
        hide();
        return;
    }
    size = max(size, 3.0);
    vec2 offset = (location - 0.5) * size;
    float angle = rotation.x + rotation.y * age;
    vec2 w = dir.xy + dir.zw * age;
    if (rotation.z == 1.0 && (w.x != 0.0 || w.y != 0.0))
        angle += atan(w.y, w.x);
    float c = cos(angle), s = sin(angle);
    offset = vec2(c * offset.x - s * offset.y, s * offset.x + c * offset.y);
    vec2 p = pos + offset + dir.xy * age + 0.5 * dir.zw * age * age;
    gl_Position = cubuf.mvpMatrix * vec4(p, 0.0, 1.0);
    vColor = color * fade;
    vTexCoord = texCoord;
    vLife = t;
}
