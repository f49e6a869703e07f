/*
 * Drives one plug-in instance through the engine's effect pipeline. The context holds the
 * reference to the instance, and the effect borrows it from there for each pass-through test,
 * update and render. A render puts the inputs and the output, as wrapped by an external rendering
 * scope, on the instance's pins, issues the Render action, checks the result and empties the pins
 * before the scope ends. InitInstance is issued from an update or, failing that, from the render
 * itself, and the initialized flag on the instance keeps the two from repeating it. Updates,
 * renders and cleanups skip or refuse an instance whose render context is not 1.
 */
#include "engine/plugins/nv_plugin_video_effect.h"

#include "engine/effects/nv_effect_settings.h"
#include "engine/effects/nv_gpu_frame_helpers.h"
#include "engine/effects/nv_plugin_video_fx.h"
#include "engine/foundation/nv_log.h"
#include "engine/plugins/plux_host.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "engine/render/abstraction/zeb_context.h"
#include "engine/render/abstraction/zeb_external_rendering.h"
#include "engine/render/opengl/zeb_ogl_resources.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <climits>

namespace {

// These names are looked up with FindPin and also compared with the pin name the plug-in answers
// to IsIdentity, so a changed spelling breaks both.
const char kSource[] = "Source";
const char kSourceFrom[] = "SourceFrom";
const char kSourceTo[] = "SourceTo";
const char kOutput[] = "Output";

// The plug-in time of a render: milliseconds since the effect's start, and the effect's length
// (0 when its range has no end).
struct SPluginTimes
{
    double time = 0;
    double duration = 0;
    bool hasEnd = false;
};

// INT64_MIN marks a time that is not known, and stays in place when there are no settings. A
// current time of 2500000 with a start of 2000000 gives a plug-in time of 500 ms; without a start
// both values stay 0, since neither can be made relative.
SPluginTimes TimesOf(INvEffectSettings* settings)
{
    SPluginTimes t;
    int64_t current = INT64_MIN, start = INT64_MIN, end = INT64_MIN;
    if (settings)
        settings->GetTimes(&current, &start, &end);
    if (current != INT64_MIN && start != INT64_MIN)
        t.time = double(current - start) * 0.001;
    if (end != INT64_MIN && start != INT64_MIN) {
        t.duration = double(end - start) * 0.001;
        t.hasEnd = true;
    }
    return t;
}

// Returns a borrowed pointer: the reference QueryInterface took is dropped before returning, so
// the instance lives only as long as the context or another holder keeps it. The static_cast
// relies on CNvPluginVideoEffectContext being the class behind this interface. Null means no
// context, a context of another kind, or one without an instance.
CPluxVideoEffectInstance* InstanceOf(INvEffectContext* context)
{
    if (!context)
        return nullptr;
    INvPluginVideoEffectContext* face = nullptr;
    context->QueryInterface(IID_INvPluginVideoEffectContext, reinterpret_cast<void**>(&face));
    if (!face)
        return nullptr;
    CPluxVideoEffectInstance* instance = static_cast<CNvPluginVideoEffectContext*>(face)->Instance();
    face->Release();
    return instance;
}

// A scope without frames for the actions that issue GL calls outside a render.
class CActionScope
{
public:
    CActionScope() : m_scope(NvBeginExternalGpuRendering(nullptr, 0, nullptr, 0)) {}
    // The scope is ended even when it did not begin, just as RenderEffect does on its own failure
    // path.
    ~CActionScope() { NvEndExternalGpuRendering(m_scope.scope); }
    bool Began() const { return m_scope.success; }

private:
    SNvExternalRenderingScope m_scope;
};

// The size of level 0 of a GL texture, read on the current context.
bool TextureLevelSize(uint32_t name, int32_t* width, int32_t* height)
{
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    if (!gl || !name)
        return false;
    QOpenGLExtraFunctions* f = gl->extraFunctions();
    GLint previous = 0;
    // The caller's texture binding is saved here and put back below, so measuring leaves the GL
    // state of the current context as it was.
    f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    f->glBindTexture(GL_TEXTURE_2D, name);
    GLint w = 0, h = 0;
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    f->glBindTexture(GL_TEXTURE_2D, GLuint(previous));
    *width = w;
    *height = h;
    return true;
}

} // namespace

NvResult CNvPluginVideoEffectDesc::MakeEffectContext(CNvBaseEffectContext** context)
{
    if (!context)
        return NV_E_NULL_POINTER;
    *context = new CNvPluginVideoEffectContext(this);
    return NV_NOERROR;
}

CNvPluginVideoEffectContext::~CNvPluginVideoEffectContext() = default;

// Answers for the plug-in interface itself and leaves the other ids to the base, which is what
// lets InstanceOf recognise this kind of context.
NvResult CNvPluginVideoEffectContext::NonDelegatingQueryInterface(const SNvGuid& iid, void** out)
{
    if (!out)
        return NV_E_NULL_POINTER;
    if (iid == IID_INvPluginVideoEffectContext)
        return GetInterface(static_cast<INvPluginVideoEffectContext*>(this), out);
    return CNvBaseEffectContext::NonDelegatingQueryInterface(iid, out);
}

void CNvPluginVideoEffectContext::SetPluginInstance(INvPluginEffectInstance* instance)
{
    // Only the host's own instances are driven here.
    auto* plux = dynamic_cast<CPluxVideoEffectInstance*>(instance);
    // An instance of a foreign class casts to null, so passing one clears whatever was stored
    // before.
    m_instance = CNvComPtr<CPluxVideoEffectInstance>(plux);
}

INvPluginEffectInstance* CNvPluginVideoEffectContext::GetPluginInstance()
{
    if (!m_instance)
        return nullptr;
    // The caller gets a reference of its own and has to release it, unlike with Instance().
    m_instance->AddRef();
    return m_instance.Get();
}

CPluxVideoEffectInstance* CNvPluginVideoEffectContext::Instance() const
{
    return m_instance.Get();
}

// The order matters: CleanupInstance needs the instance still initialized and a rendering scope
// open, and the host gets the instance back while m_instance still holds its reference. With no
// host, or another render context, the method leaves early and the instance stays stored.
void CNvPluginVideoEffectContext::ReleaseResources()
{
    CPluxVideoEffectInstance* instance = m_instance.Get();
    if (!instance || instance->RenderContext() != 1)
        return;
    CPluxHost* host = NvPluxHost();
    if (!host) {
        NvError() << "Korvel FX plugin host is missing!";
        return;
    }
    if (instance->IsInitialized()) {
        CActionScope scope;
        if (scope.Began() && instance->IssueAction(PluxActionCleanupInstance, nullptr, nullptr) != 0)
            NvError() << "Failed to issue CleanupInstance action to effect instance!";
        // Cleared even when the scope did not begin or the plug-in reported an error, so cleanup
        // is tried once and not repeated.
        instance->SetInitialized(false);
    }
    host->ReleaseVideoEffectInstance(instance);
    m_instance.Reset();
}

// Unlike ReleaseResources, this keeps the instance and its initialized state, so the next render
// can go on with it.
void CNvPluginVideoEffectContext::ClearCachedResources()
{
    CPluxVideoEffectInstance* instance = m_instance.Get();
    if (!instance || instance->RenderContext() != 1 || !NvPluxHost())
        return;
    CActionScope scope;
    if (scope.Began() && instance->IssueAction(PluxActionReleaseCachedResources, nullptr, nullptr) != 0)
        NvError() << "Failed to issue ReleaseCachedResources action!";
}

// Issues InitInstance at most once until the flag is cleared again. The callers here open a
// rendering scope first, because the plug-in may issue GL calls in this action. After a failure
// the flag stays false, so the next update or render tries again.
bool InitPluginInstance(CPluxVideoEffectInstance* instance)
{
    if (instance->IsInitialized())
        return true;
    if (instance->IssueAction(PluxActionInitInstance, nullptr, nullptr) != 0) {
        NvError() << "Failed to issue InitInstance action to effect instance!";
        return false;
    }
    instance->SetInitialized(true);
    return true;
}

bool IssueRenderAction(CPluxVideoEffectInstance* instance, INvEffectSettings* settings)
{
    if (!InitPluginInstance(instance))
        return false;
    const SPluginTimes times = TimesOf(settings);
    CPluxPropertySet in;
    in.DefineValue(PluxArgTime, PluxTypeDouble, true, 1, {SPluxValue::Double(times.time)});
    // The time goes to the plug-in twice, as an argument of the action and as state of the
    // instance, and both have to agree.
    instance->SetCurrentTime(times.time);
    if (times.hasEnd)
        instance->SetEffectDuration(times.duration);
    const int32_t status = instance->IssueAction(PluxActionRender, in.Handle(), nullptr);
    // The duration holds for this one action only; reset before the status is looked at, so a
    // failed render does not leave it behind.
    instance->SetEffectDuration(0);
    if (status != 0) {
        NvError() << "Failed to issue Render action!";
        return false;
    }
    return true;
}

// False means the plug-in has no pin of that name; a null frame empties the pin. The new frame is
// held here only until the end of the statement, so afterwards it lives through the pin's own hold
// on it.
bool SetPinFrame(CPluxVideoEffectInstance* instance, const char* pin, INvVideoFrame* frame)
{
    CPluxVideoEffectPinInstance* found = instance->FindPin(CNvByteArray(pin));
    if (!found)
        return false;
    if (frame)
        found->SetFrame(CNvComPtr<CPluxVideoFrame>::Adopt(new CPluxVideoFrame(found, frame, instance->RenderContext())).Get());
    else
        found->SetFrame(nullptr);
    return true;
}

// Asks the plug-in whether one of its inputs can stand for the output at this time, and translates
// the named pin into an input index. It opens no rendering scope and does not initialize the
// instance first. Every doubtful answer returns false, which leads to a normal render.
bool CNvPluginVideoEffect::IsPassThrough(INvVideoFrame**, uint32_t, INvEffectSettings* settings,
                                         INvEffectContext* context, int32_t, int32_t* inputIndex)
{
    CPluxVideoEffectInstance* instance = InstanceOf(context);
    if (!instance || !NvPluxHost())
        return false;
    const SPluginTimes times = TimesOf(settings);
    CPluxPropertySet in;
    in.DefineValue(PluxArgTime, PluxTypeDouble, true, 1, {SPluxValue::Double(times.time)});
    CPluxPropertySet out;
    // Starts as an empty string, so a plug-in that reports success without naming a pin is told
    // apart from one that names an input.
    out.DefineValue(PluxArgIdentityPin, PluxTypeString, false, 1, {SPluxValue::String(CNvByteArray())});
    instance->SetCurrentTime(times.time);
    if (times.hasEnd)
        instance->SetEffectDuration(times.duration);
    const int32_t status = instance->IssueAction(PluxActionIsIdentity, in.Handle(), out.Handle());
    instance->SetEffectDuration(0);
    SPluxValue pin;
    if (status != 0 || out.GetValue(PluxArgIdentityPin, 0, PluxTypeString, &pin) != PluxStatusOk || pin.text.isEmpty())
        return false;
    const int32_t kind = instance->Descriptor()->EffectKind();
    int32_t index = -1;
    // The name counts only if it fits the effect kind: kind 1 with "SourceTo" gives index 1, while
    // kind 0 with "SourceTo" keeps -1 and is rendered.
    if (kind == 0 && pin.text == kSource)
        index = 0;
    else if (kind == 1 && pin.text == kSourceFrom)
        index = 0;
    else if (kind == 1 && pin.text == kSourceTo)
        index = 1;
    if (index < 0)
        return false;
    *inputIndex = index;
    return true;
}

// Initializes ahead of the first render. A failure is not passed on, because IssueRenderAction
// makes the same attempt again.
void CNvPluginVideoEffect::OnUpdateContext(INvEffectContext* context, INvEffectSettings*, void*, uint8_t)
{
    CPluxVideoEffectInstance* instance = InstanceOf(context);
    if (!instance || instance->IsInitialized() || instance->RenderContext() != 1 || !NvPluxHost())
        return;
    CActionScope scope;
    if (scope.Began())
        InitPluginInstance(instance);
}

NvResult CNvPluginVideoEffect::RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                                            INvEffectSettings* settings, INvEffectContext* context, int32_t)
{
    CPluxVideoEffectInstance* instance = InstanceOf(context);
    if (!instance || !NvPluxHost())
        return NV_E_FAIL;
    const int32_t kind = instance->Descriptor()->EffectKind();
    if ((kind != 0 && kind != 1) || instance->RenderContext() != 1)
        return NV_E_FAIL;
    // Kind 1 reads two inputs, one for each source pin; further inputs are ignored.
    const uint32_t needed = kind == 1 ? 2 : 1;
    if (!inputs || count < needed || !output)
        return NV_E_FAIL;
    // Held for the whole render: the instance may be released by its context only afterwards.
    CNvComPtr<CPluxVideoEffectInstance> hold(instance);

    SPluxValue orientationValue;
    instance->Descriptor()->Properties()->GetValue(PluxPropInputTextureOrientation, 0, PluxTypeInt, &orientationValue);
    const int32_t orientation = orientationValue.integer;

    std::vector<CNvComPtr<INvVideoFrame>> collected;
    for (uint32_t i = 0; i < needed; ++i) {
        CNvComPtr<INvVideoFrame> frame(inputs[i]);
        if (!frame)
            return NV_E_FAIL;
        const bool upsideDown = NvIsFrameTextureUpsideDown(frame.Get());
        // A plug-in asking for 1 does not get upside-down textures as they are, and one asking for
        // 2 does not get upright ones; with other values the frames pass unchanged. If no
        // replacement frame comes back, the original is used.
        if ((orientation == 1 && upsideDown) || (orientation == 2 && !upsideDown)) {
            CNvComPtr<INvVideoFrame> copy;
            NvAllocateLikeVideoFrame(frame.Get(), ResourceManager(), copy.ReleaseAndGetAddressOf());
            if (copy)
                frame = copy;
        }
        collected.push_back(frame);
    }
    // Plain pointers for the scope call; the references that keep these frames alive are in
    // collected, which therefore has to outlive the scope.
    std::vector<INvVideoFrame*> raw;
    for (auto& frame : collected)
        raw.push_back(frame.Get());

    int32_t outWidth = 0, outHeight = 0;
    SNvImagePosition outPosition{};
    // Taken before the plug-in runs, as the size its output texture is measured against
    // afterwards.
    output->GetImagePosition(&outPosition);

    SNvExternalRenderingScope scope = NvBeginExternalGpuRendering(raw.data(), int32_t(raw.size()), &output, 1);
    if (!scope.success) {
        NvEndExternalGpuRendering(scope.scope);
        return NV_E_FAIL;
    }
    const std::vector<INvVideoFrame*>& wrappedInputs = NvExternalRenderingInputTextures(scope.scope);
    const std::vector<INvVideoFrame*>& wrappedOutputs = NvExternalRenderingOutputTextures(scope.scope);
    // Both counts are checked before the indexing below, so a scope that wrapped fewer frames
    // fails the render.
    bool pinsFound = wrappedOutputs.size() == 1 && wrappedInputs.size() == raw.size();
    if (pinsFound) {
        if (kind == 0) {
            pinsFound = SetPinFrame(instance, kSource, wrappedInputs[0]);
        } else {
            pinsFound = SetPinFrame(instance, kSourceFrom, wrappedInputs[0]);
            // The call stands left of && on purpose: the second pin is filled even when the first
            // was not found. The other way round, short-circuiting would skip it.
            pinsFound = SetPinFrame(instance, kSourceTo, wrappedInputs[1]) && pinsFound;
        }
        pinsFound = SetPinFrame(instance, kOutput, wrappedOutputs[0]) && pinsFound;
    }
    bool rendered = pinsFound && IssueRenderAction(instance, settings);
    if (rendered) {
        // Measured while the scope is open, since the query needs a current GL context. With an
        // expected 1920x1080, a texture now at 960x540 fails the render; if the size cannot be
        // read, the render stands.
        const uint32_t outputName = NvGetFrameTextureGLName(wrappedOutputs[0]);
        // A plug-in that re-specified the output texture at another size left a frame the engine
        // cannot use as it is.
        if (TextureLevelSize(outputName, &outWidth, &outHeight) &&
            (outWidth != outPosition.width || outHeight != outPosition.height)) {
            NvErrorF("Video effect plugin '%s' changed the size of its output texture (%dx%d instead of %dx%d)!",
                     instance->Descriptor()->Identifier().constData(), outWidth, outHeight, outPosition.width,
                     outPosition.height);
            rendered = false;
        }
    }
    if (rendered) {
        // The output pin's frame carries the orientation the plug-in reported, so it has to be
        // read before the pins are emptied below. The flag is then set on the engine's own output
        // texture with the sense inverted: a reported 0 makes it bottom-up.
        CPluxVideoEffectPinInstance* outPin = instance->FindPin(kOutput);
        CPluxVideoFrame* outFrame = outPin ? outPin->Frame() : nullptr;
        SPluxValue upsideDown;
        if (outFrame &&
            outFrame->Properties()->GetValue(PluxPropFrameTextureUpsideDown, 0, PluxTypeInt, &upsideDown) == 0) {
            CZebContext* zeb = CZebContext::GetCurrent();
            if (zeb && zeb->GetBackendType() == 0)
                if (auto* texture = dynamic_cast<CZebOglTexture*>(output->GetTexture()))
                    texture->SetBottomUp(upsideDown.integer == 0);
        }
    }
    // From here on success and failure take the same path. The pin frames wrap frames that belong
    // to the scope, so they are let go before the scope ends.
    instance->ReleaseLeakedPinFrames();
    if (kind == 1) {
        SetPinFrame(instance, kSourceFrom, nullptr);
        SetPinFrame(instance, kSourceTo, nullptr);
    } else {
        SetPinFrame(instance, kSource, nullptr);
    }
    SetPinFrame(instance, kOutput, nullptr);
    NvEndExternalGpuRendering(scope.scope);
    return rendered ? NV_NOERROR : NV_E_FAIL;
}

namespace {

NvResult CreateDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor)
{
    return NvCreateBuiltinVideoEffectDescriptor<CNvPluginVideoEffectDesc>(name, descriptor);
}

NvResult CreateEffect(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                      INvVideoEffect** effect)
{
    return NvCreateBuiltinVideoEffect<CNvPluginVideoEffect, CNvPluginVideoEffectDesc>(name, manager, managerFlag,
                                                                                      effect);
}

} // namespace

void NvRegisterPluginVideoEffect()
{
    NvSetPluginVideoFxFactories(&CreateDescriptor, &CreateEffect);
}
