// Panoramic mapping: inside the rectangle, the pixel's direction on the sphere is turned by the
// normalisation rotation and converted into coordinates of the flat image (its polar extent down,
// its horizontal extent across, narrowed towards the poles); the flat image, premultiplied, lies
// over the panorama.
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in vec2 vPanoramaCoord;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform ubufh
{
    mat4 normalizationMat;
    vec2 minPanoramaMapCoord;
    vec2 maxPanoramaMapCoord;
    vec2 scale;
    float polarAngleRange;
    float orthoAngleRange;
    float panoramaRGBGain;
    float expandedMapRGBGain;
    float expandedMapTopRowFirst;
} ubuf;

layout(binding = 1) uniform sampler2D panoramaSampler;
layout(binding = 2) uniform sampler2D expandedMapSampler;

const float PI = 3.14159265;

void main()
{
    vec4 pano = texture(panoramaSampler, vTexCoord);
    pano.rgb *= ubuf.panoramaRGBGain;
    vec2 uv = vPanoramaCoord;
    if (any(lessThan(uv, ubuf.minPanoramaMapCoord)) || any(greaterThan(uv, ubuf.maxPanoramaMapCoord))) {
        fragColor = pano;
        return;
    }
    float phi = radians((1.0 - uv.x) * 360.0);
    float theta = radians((1.0 - uv.y) * 180.0);
    vec4 s = ubuf.normalizationMat * vec4(sin(theta) * sin(phi), cos(theta), sin(theta) * cos(phi), 1.0);
    float thetaP = asin(clamp(s.y, -1.0, 1.0));
    vec2 map;
    map.y = (thetaP * ubuf.scale.y + ubuf.polarAngleRange / 2.0) / ubuf.polarAngleRange;
    if (s.x == 0.0 && s.z == 0.0)
        s.z = 1.0;
    float phiP = mod(atan(s.x, s.z) + 2.0 * PI, 6.2831855);
    phiP = PI + ubuf.scale.x * (phiP - PI);
    map.x = 1.0 - (phiP - (PI - ubuf.orthoAngleRange / 2.0)) / ubuf.orthoAngleRange;
    map.x = 0.5 + (map.x - 0.5) * cos(thetaP);
    if (ubuf.expandedMapTopRowFirst == 1.0)
        map.y = 1.0 - map.y;
    vec4 m = texture(expandedMapSampler, map);
    m.rgb *= ubuf.expandedMapRGBGain;
    fragColor = vec4(pano.rgb * (1.0 - m.a) + m.rgb, pano.a + m.a * (1.0 - pano.a));
}
