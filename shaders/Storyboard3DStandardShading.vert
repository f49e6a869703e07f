// A lit 3D storyboard layer: eye-space position and normal for the fragment lighting. The normal
// sign turns the normals of back faces towards the viewer of a two-sided layer.
#version 440

layout(location = 0) in vec3 posAttr;
layout(location = 1) in vec2 texCoordAttr;
layout(location = 2) in vec3 normalAttr;

layout(location = 0) out vec2 texCoord;
layout(location = 1) out vec3 eyePosition;
layout(location = 2) out vec3 eyeNormalVec;

layout(std140, binding = 0) uniform UniformBlockVert
{
    mat4 modelViewMatrix;
    mat3 normalMatrix;
    mat4 projectionMatrix;
    mat3 texCoordMatrix;
} ubufVert;

layout(std140, binding = 1) uniform UniformBlockNormalSign
{
    float normalSign;
} ubufNormalSign;

void main()
{
    eyePosition = (ubufVert.modelViewMatrix * vec4(posAttr, 1.0)).xyz;
    eyeNormalVec = normalize(ubufVert.normalMatrix * (normalAttr * ubufNormalSign.normalSign));
    texCoord = (ubufVert.texCoordMatrix * vec3(texCoordAttr, 1.0)).xy;
    gl_Position = ubufVert.projectionMatrix * vec4(eyePosition, 1.0);
}
