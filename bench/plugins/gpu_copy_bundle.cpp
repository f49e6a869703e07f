// The pass-through plug-in the bridge benchmark renders through: a filter whose Render copies its
// source texture into its output texture on the GPU, so that what is measured beside the built-in
// copy is the bridge (pins, loans, actions, the external rendering scope), not a slow plug-in.

#define GL_GLEXT_PROTOTYPES 1
#include "engine/plugins/plux_api.h"

#include <GL/gl.h>
#include <GL/glext.h>

namespace {

PluxHost* g_host = nullptr;
// SetHost fills both suite pointers, and Entry, Render and FrameOf use them without a null test,
// so SetHost has to run before a describe or render action arrives.
const PluxPropertySuite* g_props = nullptr;
const PluxEffectSuite* g_effects = nullptr;

void SetHost(PluxHost* host)
{
    g_host = host;
    g_props = static_cast<const PluxPropertySuite*>(host->fetchSuite(host->properties, PluxSuiteProperty));
    g_effects = static_cast<const PluxEffectSuite*>(host->fetchSuite(host->properties, PluxSuiteEffect));
}

// The pin is used only once getPin has returned 0. On success the caller holds the frame and must
// hand it back with releaseFrame.
bool FrameOf(PluxHandle instance, const char* pinName, PluxPropertySetHandle* frame)
{
    PluxHandle pin = nullptr;
    return g_effects->getPin(instance, pinName, &pin, nullptr) == 0 && g_effects->getPinFrame(pin, frame) == 0;
}

int32_t Render(PluxHandle instance)
{
    PluxPropertySetHandle source = nullptr;
    PluxPropertySetHandle output = nullptr;
    if (!FrameOf(instance, "Source", &source))
        return 1;
    // The source frame is already held here, so this early exit has to release it.
    if (!FrameOf(instance, "Output", &output)) {
        g_effects->releaseFrame(source);
        return 1;
    }
    int32_t in[4] = {}, out[4] = {};
    int32_t inTexture = 0, outTexture = 0, upsideDown = 0;
    // Stays 1 unless the copy is issued, so a failed property read or a size mismatch still passes
    // through both releases below.
    int32_t status = 1;
    // Only sizes must agree, not positions: bounds 0, 0, 1920, 1080 give 1920 by 1080.
    // glCopyImageSubData cannot scale.
    if (g_props->getIntArray(source, PluxPropFrameBounds, 4, in) == 0 &&
        g_props->getIntArray(output, PluxPropFrameBounds, 4, out) == 0 &&
        g_props->getInt(source, PluxPropFrameTexture, 0, &inTexture) == 0 &&
        g_props->getInt(output, PluxPropFrameTexture, 0, &outTexture) == 0 && in[2] - in[0] == out[2] - out[0] &&
        in[3] - in[1] == out[3] - out[1]) {
        g_props->getInt(source, PluxPropFrameTextureUpsideDown, 0, &upsideDown);
        glCopyImageSubData(GLuint(inTexture), GL_TEXTURE_2D, 0, 0, 0, 0, GLuint(outTexture), GL_TEXTURE_2D, 0, 0, 0, 0,
                           in[2] - in[0], in[3] - in[1], 1);
        // The copy keeps the row order, so the output takes over the source's orientation flag;
        // otherwise a flipped source would be shown the wrong way up.
        g_props->setInt(output, PluxPropFrameTextureUpsideDown, 0, upsideDown);
        status = 0;
    }
    g_effects->releaseFrame(source);
    g_effects->releaseFrame(output);
    return status;
}

int32_t Entry(int32_t action, PluxHandle handle, PluxPropertySetHandle, PluxPropertySetHandle)
{
    if (action == PluxActionRender)
        return Render(handle);
    // Any other action is answered with 0 and does nothing.
    if (action != PluxActionDescribe)
        return 0;
    PluxPropertySetHandle props = nullptr;
    g_effects->getEffectProperties(handle, &props);
    g_props->setString(props, PluxPropLabel, 0, "GPU copy");
    g_props->setInt(props, PluxPropRenderContexts, 0, 1);
    PluxPropertySetHandle pin = nullptr;
    // Render looks the pins up by these same names.
    g_effects->definePin(handle, "Source", 1, &pin);
    g_effects->definePin(handle, "Output", 0, &pin);
    return 0;
}

PluxPlugin g_plugin = {0, 0, "bench.gpucopy", 1, 0, &SetHost, &Entry};

} // namespace

extern "C" {

PLUX_EXPORT PluxPlugin* pluxGetPlugin(int32_t index)
{
    // The valid indices must match the count pluxGetNumberOfPlugins returns.
    return index == 0 ? &g_plugin : nullptr;
}

PLUX_EXPORT int32_t pluxGetNumberOfPlugins(void)
{
    return 1;
}

} // extern "C"
