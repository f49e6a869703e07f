// Phong lighting of a 3D storyboard layer by up to three point or directional lights. The texture
// is premultiplied: lighting works on the straight colour and the result is premultiplied again.
#version 440

layout(location = 0) in vec2 texCoord;
layout(location = 1) in vec3 eyePosition;
layout(location = 2) in vec3 eyeNormalVec;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 3) uniform UniformBlockFrag
{
    vec3 emittedColor;
    vec3 diffuseColor;
    vec3 specularColor;
    vec3 ambientColor;
    float glossiness;
    float opacity;
    float rgbGain;
    int lightCount;
    ivec3 lightSourceType;
    vec3 lightSourceColor[3];
    vec3 lightSourcePos[3];
    vec3 lightSourceDir[3];
    vec3 lightSourceAttenuation[3];
    int hasReflection;
    mat3 reflectionTexCoordMat;
    mat3 inverseNormalMat;
    float reflectivity;
} ubufFrag;

layout(binding = 4) uniform sampler2D texSampler;
layout(binding = 5) uniform sampler2D reflectionSampler;

void AddLight(int i, vec3 n, vec3 p, inout vec3 lightSum, inout vec3 specularSum)
{
    vec3 l;
    float k = 1.0;
    if (ubufFrag.lightSourceType[i] == 0) {
        l = ubufFrag.lightSourceDir[i];
    } else {
        vec3 d = p - ubufFrag.lightSourcePos[i];
        float dist = length(d);
        l = normalize(d);
        vec3 a = ubufFrag.lightSourceAttenuation[i];
        k = 1.0 / (dist * dist * a.x + dist * a.y + a.z);
    }
    vec3 color = ubufFrag.lightSourceColor[i];
    lightSum += ubufFrag.diffuseColor * color * max(dot(n, -l), 0.0) * k + ubufFrag.ambientColor * color;
    vec3 r = normalize(reflect(l, n));
    vec3 e = normalize(-p);
    specularSum += ubufFrag.specularColor * color * pow(max(dot(r, e), 0.0), ubufFrag.glossiness) * k;
}

void main()
{
    vec4 t = texture(texSampler, texCoord);
    float a = max(t.a, 0.001);
    vec3 base = t.rgb / a * ubufFrag.rgbGain;
    vec3 n = normalize(eyeNormalVec);
    vec3 lightSum = ubufFrag.emittedColor;
    vec3 specularSum = vec3(0.0);
    AddLight(0, n, eyePosition, lightSum, specularSum);
    if (ubufFrag.lightCount > 1)
        AddLight(1, n, eyePosition, lightSum, specularSum);
    if (ubufFrag.lightCount > 2)
        AddLight(2, n, eyePosition, lightSum, specularSum);
    vec3 color = base * lightSum + specularSum;
    if (ubufFrag.hasReflection == 1) {
        vec3 r = ubufFrag.inverseNormalMat * reflect(normalize(eyePosition), n);
        vec2 uv = (ubufFrag.reflectionTexCoordMat * vec3(r.xy * 0.5 + 0.5, 1.0)).xy;
        color = mix(color, texture(reflectionSampler, uv).rgb, ubufFrag.reflectivity);
    }
    fragColor = vec4(color * a, a) * ubufFrag.opacity;
}
