#pragma once
// The camera and lights of a 3D storyboard frame: the projection and view matrices from the scene's
// view camera (or from an externally tracked face camera), the light values the standard shading
// reads, and the scene time of a render (with the scene's duration stretched over the clip).

#include "engine/foundation/nv_panorama_view.h" // CNvMatrix4x4

#include <QVector3D>

#include <cstdint>
#include <vector>

class CNvExpressionVarCtx;
class CNvStoryboard3DDescription;
class CNvStoryboard3DLight;

// The camera part of a frame.
struct SNvStoryboard3DCameraState
{
    CNvMatrix4x4 view;
    CNvMatrix4x4 projection;
    CNvMatrix4x4 viewProjection;
    bool faceCamera = false;
    CNvMatrix4x4 faceMatrix1;
    CNvMatrix4x4 faceMatrix2;
    CNvMatrix4x4 faceMatrix; // F: carries the layers to the tracked face
};

// What the effect's parameters say about a face camera.
struct SNvStoryboard3DFaceCameraParams
{
    float fovY = 0;
    float nearPlane = 1;
    float farPlane = 10000;
    std::vector<float> matrix1; // 16 values, column-major, or something else (refused)
    std::vector<float> matrix2;
    bool ignoreMatrix1 = false;
};

// Scene camera: projection from the view camera's mode and planes (fovY at the time), view from its
// world transform looking down its −z with the given up vector. The description's world transforms
// must be evaluated for the time.
void NvStoryboard3DSetupSceneCamera(const CNvStoryboard3DDescription* description, double aspect, double time,
                                    const QVector3D& up, CNvExpressionVarCtx* variables,
                                    SNvStoryboard3DCameraState* state);
// Face camera: a perspective from the parameters, identity view and F from the two face matrices
// ("Wrong face matrices data!" when either has not 16 values; the matrices then stay as they were).
void NvStoryboard3DSetupFaceCamera(const SNvStoryboard3DFaceCameraParams& params, double aspect,
                                   SNvStoryboard3DCameraState* state);

// The light values of up to three lights, per slot.
struct SNvStoryboard3DLightUniforms
{
    int32_t count = 0;   // lights written (1 with the fallback light)
    int32_t type[3] = {}; // 0 directional, 1 point
    QVector3D color[3];
    QVector3D position[3];  // eye space
    QVector3D direction[3]; // eye space, unit length
    QVector3D attenuation[3]; // coefficients of d², d and 1
};

void NvStoryboard3DComputeLightUniforms(const CNvStoryboard3DDescription* description, double time,
                                        const SNvStoryboard3DCameraState& camera, CNvExpressionVarCtx* variables,
                                        SNvStoryboard3DLightUniforms* out);

// Scene time in ms of a render at current (µs) in a clip from start to end (µs, end < 0: unset).
// With stretch the scene's duration covers the clip; a clip of no length keeps the plain time.
double NvStoryboard3DSceneTime(int64_t current, int64_t start, int64_t end, bool stretch, double duration);
