// Noise wave: every row moves sideways by a sine of its height travelling with the time, plus a
// jitter drawn per row and per frame. Rows are counted from the top of the picture whichever way
// the texture is stored; the colour and its alpha are sampled together.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float time;
    float magnitude;
    float waveLength;
    float waveAmplify;
    float waveFrequency;
    int bottomUp;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

float rand(vec2 c)
{
    return fract(sin(mod(dot(c, vec2(12.9898, 78.233)), 3.14)) * 43758.546875);
}

void main()
{
    vec2 uv = vTexCoord;
    // The row's centre, from its index counted from the top: the jitter's hash changes with the
    // smallest rounding of its input, and 1 - v is not exactly the other order's v.
    float rows = float(textureSize(texSampler, 0).y);
    float index = floor((ubuf.bottomUp != 0 ? 1.0 - uv.y : uv.y) * rows);
    float row = (clamp(index, 0.0, rows - 1.0) + 0.5) / rows;
    float x = uv.x + sin(row / ubuf.waveLength + ubuf.time * ubuf.waveFrequency) * ubuf.waveAmplify;
    float r = rand(vec2(ubuf.time * 20.0, row * 200.0));
    x += sin(r * 1.5) * ubuf.magnitude;
    fragColor = texture(texSampler, vec2(x, uv.y));
}
