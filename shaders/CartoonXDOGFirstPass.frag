// Cartoon lines, across: the luma blurred by a narrow and by a wide Gaussian (red and green).
#version 440

layout(location = 0) in vec2 vTexCoord0;
layout(location = 1) in vec2 vTexCoord1;
layout(location = 2) in vec2 vTexCoord2;
layout(location = 3) in vec2 vTexCoord3;
layout(location = 4) in vec2 vTexCoord4;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float ngWeight[3];
    float wgWeight[5];
    vec2 sampleStep;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    vec2 vTexCoord[5] = vec2[5](vTexCoord0, vTexCoord1, vTexCoord2, vTexCoord3, vTexCoord4);
    float n = 0.0, w = 0.0;
    for (int i = 0; i < 5; ++i) {
        vec3 c = texture(texSampler, vTexCoord[i]).rgb;
        float luma = dot(c, vec3(0.2126, 0.7152, 0.0722));
        w += ubuf.wgWeight[i] * luma;
        if (i >= 1 && i <= 3)
            n += ubuf.ngWeight[i - 1] * luma;
    }
    fragColor = vec4(n, w, 0.0, 1.0);
}
