/*
 * Computes the per-frame camera matrices, light values and scene time of a 3D storyboard. One of
 * the two camera functions fills the camera state, either from the description's view camera or
 * from face matrices, and the light function then reads that state to bring lights into eye space,
 * so the camera must be set up first. Animated parameters are sampled at the time passed in.
 */
#include "engine/storyboard/nv_storyboard3d_camera.h"

#include "engine/foundation/nv_log.h"
#include "engine/storyboard/nv_storyboard3d_description.h"
#include "engine/storyboard/nv_storyboard_effect_element.h"

#include <cstring>

namespace {

// Copies the floats in the matrix's own storage order, without transposing. The vector must hold
// at least 16 values, which the caller checks.
CNvMatrix4x4 MatrixFrom16(const std::vector<float>& values)
{
    CNvMatrix4x4 m;
    std::memcpy(m.data(), values.data(), 16 * sizeof(float));
    return m;
}

} // namespace

void NvStoryboard3DSetupSceneCamera(const CNvStoryboard3DDescription* description, double aspect, double time,
                                    const QVector3D& up, CNvExpressionVarCtx* variables,
                                    SNvStoryboard3DCameraState* state)
{
    state->faceCamera = false;
    CNvStoryboard3DCamera* camera = description ? description->ViewCamera() : nullptr;
    // Without a view camera only the face flag has changed; the matrices keep what the state held
    // before.
    if (!camera)
        return;
    CNvMatrix4x4 projection;
    // The orthographic volume is centred on the axis and as high as the scene. A height of 720
    // with aspect 1.5 gives a width of 1080, so x runs from -540 to 540 and y from -360 to 360.
    if (camera->projectionMode == 1) {
        const float h = float(description->SceneHeight());
        const float w = float(description->SceneHeight() * aspect);
        projection.ortho(-w / 2, w / 2, -h / 2, h / 2, camera->nearPlane, camera->farPlane);
    } else {
        projection.perspective(float(camera->FloatParam("fovY", time, variables)), float(aspect), camera->nearPlane,
                               camera->farPlane);
    }
    const CNvMatrix4x4& world = camera->WorldTransform();
    const QVector3D eye = world.map(QVector3D(0, 0, 0));
    // The camera looks along its own negative z axis, so a point one unit ahead serves as the
    // target.
    const QVector3D centre = world.map(QVector3D(0, 0, -1));
    CNvMatrix4x4 view;
    // Mapping up as a point also adds the camera's translation; subtracting the eye leaves just
    // the direction.
    view.lookAt(eye, centre, world.map(up) - eye);
    state->projection = projection;
    state->view = view;
    state->viewProjection = projection * view;
}

void NvStoryboard3DSetupFaceCamera(const SNvStoryboard3DFaceCameraParams& params, double aspect,
                                   SNvStoryboard3DCameraState* state)
{
    state->faceCamera = true;
    CNvMatrix4x4 projection;
    projection.perspective(params.fovY, float(aspect), params.nearPlane, params.farPlane);
    state->projection = projection;
    // The view is the identity, so the projection alone serves as the combined matrix. These are
    // set before the size check, so they are valid even when the face matrices are rejected.
    state->view = CNvMatrix4x4();
    state->viewProjection = projection;
    if (params.matrix1.size() != 16 || params.matrix2.size() != 16) {
        NvWarning() << "Wrong face matrices data!";
        return;
    }
    state->faceMatrix2 = MatrixFrom16(params.matrix2);
    if (!params.ignoreMatrix1) {
        state->faceMatrix1 = MatrixFrom16(params.matrix1);
        // The right-hand factor acts first: a point goes through matrix 1, then matrix 2.
        state->faceMatrix = state->faceMatrix2 * state->faceMatrix1;
    } else {
        state->faceMatrix = state->faceMatrix2;
    }
}

void NvStoryboard3DComputeLightUniforms(const CNvStoryboard3DDescription* description, double time,
                                        const SNvStoryboard3DCameraState& camera, CNvExpressionVarCtx* variables,
                                        SNvStoryboard3DLightUniforms* out)
{
    if (!description || description->Lights().empty()) {
        // Without lights standard shading still has one slot to read: a black directional light.
        out->count = 1;
        out->type[0] = 0;
        out->color[0] = QVector3D(0, 0, 0);
        out->direction[0] = QVector3D(0, 0, -1);
        out->attenuation[0] = QVector3D(0, 0, 1);
        return;
    }
    const auto& lights = description->Lights();
    out->count = int32_t(lights.size());
    // At most three lights are written, one slot per light at the same index.
    for (size_t i = 0; i < lights.size() && i < 3; ++i) {
        CNvStoryboard3DLight* light = lights[i];
        if (light->lightType != 0 && light->lightType != 1) {
            NvError() << "Invalid light type!";
            continue;
        }
        const float intensity = float(light->FloatParam("intensity", time, variables));
        const QVector3D color(float(light->FloatParam("colorR", time, variables)),
                              float(light->FloatParam("colorG", time, variables)),
                              float(light->FloatParam("colorB", time, variables)));
        out->color[i] = color * intensity;
        // Takes a point from the light's own space through world space into eye space.
        const CNvMatrix4x4 eyeFromLight = camera.view * light->WorldTransform();
        if (light->lightType == 0) {
            // The output numbering is the reverse of the description's: light type 0, which has a
            // position, becomes 1, and type 1, which has a direction, becomes 0.
            out->type[i] = 1;
            if (camera.faceCamera) {
                CNvMatrix4x4 translation;
                // Column 3 holds the translation of face matrix 2, so the light follows where the
                // face moves but not that matrix's rotation or scale.
                translation.translate(camera.faceMatrix2.column(3).toVector3D());
                out->position[i] =
                    (camera.view * translation * camera.faceMatrix1 * light->WorldTransform()).map(QVector3D());
            } else {
                out->position[i] = eyeFromLight.map(QVector3D());
            }
            const CNvString decay =
                light->ParamSet() ? light->ParamSet()->GetStringParam(QStringLiteral("decayMode"), time, variables)
                                  : CNvString();
            // Attenuation holds factors for squared distance, distance and a constant, scaled so
            // that either decay reaches 2 at h. For h = 4, linear gives 0.5 * 4 = 2 and quadratic
            // 0.125 * 16 = 2. A distance that is not positive, or another decay name, gives the
            // constant 1 and avoids dividing by zero.
            const float h = float(light->FloatParam("halfDecayDistance", time, variables));
            if (decay == QLatin1String("linear") && h > 0)
                out->attenuation[i] = QVector3D(0, 1.0f / (0.5f * h), 0);
            else if (decay == QLatin1String("quadratic") && h > 0)
                out->attenuation[i] = QVector3D(1.0f / (0.5f * h * h), 0, 0);
            else
                out->attenuation[i] = QVector3D(0, 0, 1);
        } else {
            out->type[i] = 0;
            const QVector3D a = eyeFromLight.map(QVector3D(0, 0, 0));
            const QVector3D b = eyeFromLight.map(QVector3D(0, 0, -1));
            // The difference of two mapped points cancels the translation, and normalising removes
            // the scale.
            out->direction[i] = (b - a).normalized();
            out->attenuation[i] = QVector3D(0, 0, 1);
        }
    }
}

double NvStoryboard3DSceneTime(int64_t current, int64_t start, int64_t end, bool stretch, double duration)
{
    // Milliseconds become seconds; a current time before the start gives a negative result.
    const double time = double(current - start) / 1000.0;
    // A negative end means there is no clip length to stretch over.
    if (!stretch || end < 0)
        return time;
    const double clip = double(end - start) / 1000.0;
    // A clip of no length has nothing to stretch over: the plain time, never a division by zero.
    if (!(clip > 0))
        return time;
    // Maps the clip onto the full duration: 2 s into a 4 s clip with a duration of 10 gives 2 * 10
    // / 4 = 5.
    return time * duration / clip;
}
