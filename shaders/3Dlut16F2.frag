// Colour lookup through a table of unevenly spaced levels for half floats: values are halved so that the table covers 0 … 2,
// and beyond its cube the corner colours are extended linearly instead of clipped.
#version 440

layout(location = 0) in vec2 vTexCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf
{
    float texelSize1D;
    float intensity;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;
layout(binding = 2) uniform sampler2D lutSampler;
layout(binding = 3) uniform sampler2D levelSampler;

// As the evenly spaced table, with each channel first mapped through the level texture onto the
// texel centres of the table's unevenly spaced levels.
vec3 lookup(vec3 x)
{
    float s = ubuf.texelSize1D;
    float h = s * 0.5;
    vec3 t = vec3(texture(levelSampler, vec2(x.r, 0.5)).r, texture(levelSampler, vec2(x.g, 0.5)).r,
                  texture(levelSampler, vec2(x.b, 0.5)).r);
    float gt = t.g - h;
    float g0 = floor(gt / s) * s;
    float f = (gt - g0) / s;
    float u0 = g0 + t.b * s;
    vec3 c0 = texture(lutSampler, vec2(u0, t.r)).rgb;
    vec3 c1 = texture(lutSampler, vec2(u0 + s, t.r)).rgb;
    return c0 + f * (c1 - c0);
}

vec3 corner(float r, float g, float b)
{
    return lookup(vec3(r, g, b));
}

// Along the ray from the face's corner c00 towards (a, b) (both may pass 1), through the edge it
// leaves the unit square by: the edge a = 1 while b <= a, else the edge b = 1.
vec3 extend(float a, float b, vec3 c00, vec3 c01, vec3 c10, vec3 c11)
{
    float t = b / max(a, 1e-6);
    if (t <= 1.0)
        return c00 + a * ((c10 + t * (c11 - c10)) - c00);
    return c00 + b * ((c01 + (1.0 / t) * (c11 - c01)) - c00);
}

vec3 extended(vec3 x)
{
    int over = int(x.r > 1.0) + int(x.g > 1.0) + int(x.b > 1.0);
    if (over == 0)
        return lookup(x);
    vec3 c000 = corner(0.0, 0.0, 0.0), c100 = corner(1.0, 0.0, 0.0), c010 = corner(0.0, 1.0, 0.0);
    vec3 c110 = corner(1.0, 1.0, 0.0), c001 = corner(0.0, 0.0, 1.0), c101 = corner(1.0, 0.0, 1.0);
    vec3 c011 = corner(0.0, 1.0, 1.0), c111 = corner(1.0, 1.0, 1.0);
    if (over == 1) {
        vec3 c00 = c000 + x.r * (c100 - c000), c10 = c010 + x.r * (c110 - c010);
        vec3 c01 = c001 + x.r * (c101 - c001), c11 = c011 + x.r * (c111 - c011);
        vec3 c0 = c00 + x.g * (c10 - c00), c1 = c01 + x.g * (c11 - c01);
        return c0 + x.b * (c1 - c0);
    }
    // The smallest channel and the two others (in red, green, blue order).
    int m = x.r <= x.g ? (x.r <= x.b ? 0 : 2) : (x.g <= x.b ? 1 : 2);
    float xm = m == 0 ? x.r : (m == 1 ? x.g : x.b);
    float a = m == 0 ? x.g : x.r;
    float b = m == 2 ? x.g : x.b;
    // Corners by (m, a, b).
    vec3 k000, k001, k010, k011, k100, k101, k110, k111;
    if (m == 0) {
        k000 = c000; k001 = c001; k010 = c010; k011 = c011; k100 = c100; k101 = c101; k110 = c110; k111 = c111;
    } else if (m == 1) {
        k000 = c000; k001 = c001; k010 = c100; k011 = c101; k100 = c010; k101 = c011; k110 = c110; k111 = c111;
    } else {
        k000 = c000; k001 = c010; k010 = c100; k011 = c110; k100 = c001; k101 = c011; k110 = c101; k111 = c111;
    }
    if (over == 2) {
        float f = fract(xm);
        return extend(a, b, k000 + f * (k100 - k000), k001 + f * (k101 - k001), k010 + f * (k110 - k010),
                      k011 + f * (k111 - k011));
    }
    vec3 e = extend(a / xm, b / xm, k100, k101, k110, k111);
    return k000 + xm * (e - k000);
}

void main()
{
    vec4 colour = texture(texSampler, vTexCoord);
    // Below 0 (a colour outside the RGB cube) the table is read at 0: a coordinate off its near side
    // would land in another slice of the table, or wrap in the extension.
    vec3 x = max(colour.rgb, 0.0) / 2.0;
    float k = ubuf.intensity * colour.a;
    vec3 result = extended(x);
    fragColor = vec4(2.0 * x + k * (2.0 * result - 2.0 * x), colour.a);
}
