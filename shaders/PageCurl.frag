// Page curl: the shadow pass darkens by half, the front shows the input, the back shows its grey
// luma lifted towards white with a specular highlight of the light at (0, 900, 900).
#version 440

layout(location = 0) in vec2 vTexCoord;
layout(location = 1) in vec3 vNormal;
layout(location = 2) in vec3 vEyeCoordPos;
layout(location = 3) in vec3 vEyeCoordDir;

layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform UniformBlock
{
    mat4 modelViewMat;
    mat4 projMat;
    mat3 normalMat;
    vec4 lightColor;
    int isDrawingShadow;
    int isDrawingBack;
} ubuf;

layout(binding = 1) uniform sampler2D texSampler;

void main()
{
    if (ubuf.isDrawingShadow == 1) {
        fragColor = vec4(0.0, 0.0, 0.0, 0.5);
        return;
    }
    vec4 colour = texture(texSampler, vTexCoord);
    vec4 light = vec4(0.0);
    if (ubuf.isDrawingBack == 1) {
        float luma = dot(colour.rgb, vec3(0.2125, 0.7154, 0.0721));
        luma = 0.7 + luma * 0.3;
        colour = vec4(luma, luma, luma, colour.a);
        vec3 lightDir = normalize(vec3(0.0, 900.0, 900.0) - vEyeCoordPos);
        vec3 reflectDir = normalize(reflect(-lightDir, vNormal));
        float specular = pow(max(dot(reflectDir, vEyeCoordDir), 0.0), 20.0);
        light = ubuf.lightColor * specular;
    }
    fragColor = colour + light;
}
