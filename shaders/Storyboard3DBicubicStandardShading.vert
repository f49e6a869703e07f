// A lit bicubic patch surface: position as in the unlit patch, normal from the two tangents of the
// patch at the vertex, then as any lit layer.
#version 440

layout(location = 0) in vec2 texCoordAttr;

layout(location = 0) out vec2 texCoord;
layout(location = 1) out vec3 eyePosition;
layout(location = 2) out vec3 eyeNormalVec;

layout(std140, binding = 0) uniform UniformBlockVert
{
    mat4 modelViewMatrix;
    mat3 normalMatrix;
    mat4 projectionMatrix;
    mat3 texCoordMatrix;
    vec3 upperLeftEndPt;
    vec3 upperLeftBwdCtlPt;
    vec3 upperLeftFwdCtlPt;
    vec3 lowerLeftEndPt;
    vec3 lowerLeftBwdCtlPt;
    vec3 lowerLeftFwdCtlPt;
    vec3 lowerRightEndPt;
    vec3 lowerRightBwdCtlPt;
    vec3 lowerRightFwdCtlPt;
    vec3 upperRightEndPt;
    vec3 upperRightBwdCtlPt;
    vec3 upperRightFwdCtlPt;
} ubufVert;

layout(std140, binding = 1) uniform UniformBlockNormalSign
{
    float normalSign;
} ubufNormalSign;


vec3 Bez(vec3 p0, vec3 p1, vec3 p2, vec3 p3, float u)
{
    float v = 1.0 - u;
    return v * v * v * p0 + 3.0 * v * v * u * p1 + 3.0 * v * u * u * p2 + u * u * u * p3;
}

vec3 BezDerivative(vec3 p0, vec3 p1, vec3 p2, vec3 p3, float u)
{
    return (3.0 * (p3 - p0) + 9.0 * (p1 - p2)) * u * u + (6.0 * (p0 + p2) - 12.0 * p1) * u + 3.0 * (p1 - p0);
}

void main()
{
    float s = texCoordAttr.x;
    float t = texCoordAttr.y;
    vec3 leftEnd = Bez(ubufVert.lowerLeftEndPt, ubufVert.lowerLeftBwdCtlPt, ubufVert.upperLeftFwdCtlPt, ubufVert.upperLeftEndPt, t);
    vec3 rightEnd = Bez(ubufVert.lowerRightEndPt, ubufVert.lowerRightFwdCtlPt, ubufVert.upperRightBwdCtlPt, ubufVert.upperRightEndPt, t);
    vec3 leftCtl = leftEnd + mix(ubufVert.lowerLeftFwdCtlPt - ubufVert.lowerLeftEndPt, ubufVert.upperLeftBwdCtlPt - ubufVert.upperLeftEndPt, t);
    vec3 rightCtl = rightEnd + mix(ubufVert.lowerRightBwdCtlPt - ubufVert.lowerRightEndPt, ubufVert.upperRightFwdCtlPt - ubufVert.upperRightEndPt, t);
    vec3 p = Bez(leftEnd, leftCtl, rightCtl, rightEnd, s);
    texCoord = (ubufVert.texCoordMatrix * vec3(s, t, 1.0)).xy;
    vec3 tangentS = BezDerivative(leftEnd, leftCtl, rightCtl, rightEnd, s);
    vec3 bottomEnd = Bez(ubufVert.lowerLeftEndPt, ubufVert.lowerLeftFwdCtlPt, ubufVert.lowerRightBwdCtlPt, ubufVert.lowerRightEndPt, s);
    vec3 topEnd = Bez(ubufVert.upperLeftEndPt, ubufVert.upperLeftBwdCtlPt, ubufVert.upperRightFwdCtlPt, ubufVert.upperRightEndPt, s);
    vec3 bottomCtl = bottomEnd + mix(ubufVert.lowerLeftBwdCtlPt - ubufVert.lowerLeftEndPt, ubufVert.lowerRightFwdCtlPt - ubufVert.lowerRightEndPt, s);
    vec3 topCtl = topEnd + mix(ubufVert.upperLeftFwdCtlPt - ubufVert.upperLeftEndPt, ubufVert.upperRightBwdCtlPt - ubufVert.upperRightEndPt, s);
    vec3 tangentT = BezDerivative(bottomEnd, bottomCtl, topCtl, topEnd, t);
    vec3 normal = cross(tangentS, tangentT);
    eyePosition = (ubufVert.modelViewMatrix * vec4(p, 1.0)).xyz;
    eyeNormalVec = normalize(ubufVert.normalMatrix * (normal * ubufNormalSign.normalSign));
    gl_Position = ubufVert.projectionMatrix * vec4(eyePosition, 1.0);
}
