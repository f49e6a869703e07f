/*
 * Builds the property sets through which a plug-in sees an effect, its pins and their frames, and
 * provides the C functions that work on them. Pins are defined on an effect descriptor, and each
 * instance then makes its own pin instances from them. A frame put on a pin with SetFrame is lent
 * out by getPinFrame, which records the loan in the instance and takes references on both frame
 * and instance; releaseFrame undoes this. Loans that are not given back are written off by
 * ReleaseLeakedPinFrames.
 */
#include "engine/plugins/plux_video_effect.h"

#include "engine/foundation/nv_centered_rect.h"
#include "engine/foundation/nv_log.h"
#include "engine/foundation/nv_pixel_helpers.h"
#include "engine/foundation/nv_thread.h"
#include "engine/media/frames/nv_video_frame.h"
#include "engine/render/abstraction/nv_zeb_resource_holders.h"
#include "engine/render/abstraction/zeb_external_rendering.h"

#include <algorithm>

// The name is kept twice, in m_name and in the property set. Name() and the descriptor's pin map
// use the C++ copy, so lookups do not depend on what the set holds. The label starts out equal to
// the name.
CPluxVideoEffectPinDescriptor::CPluxVideoEffectPinDescriptor(const CNvByteArray& name, bool input)
    : CPluxObject(PluxKindPinDescriptor), m_name(name), m_input(input)
{
    CPluxPropertySet* set = Properties();
    set->DefineValue(PluxPropName, PluxTypeString, true, 1, {SPluxValue::String(name)});
    set->DefineValue(PluxPropLabel, PluxTypeString, false, 1, {SPluxValue::String(name)});
    set->DefineValue(PluxPropPinIsInput, PluxTypeInt, true, 1, {SPluxValue::Int(input ? 1 : 0)});
}

CPluxVideoEffectDescriptor::CPluxVideoEffectDescriptor(const PluxPlugin* plugin, const CNvByteArray& identifier)
    : CPluxObject(PluxKindEffectDescriptor), m_plugin(plugin), m_identifier(identifier),
      m_parameters(CNvComPtr<CPluxParameterSetDescriptor>::Adopt(new CPluxParameterSetDescriptor))
{
}

// Gives up the one reference the map holds on each pin. m_pinOrder lists the same pins as bare
// pointers and must not release them again.
CPluxVideoEffectDescriptor::~CPluxVideoEffectDescriptor()
{
    for (auto& entry : m_pins)
        entry.second->Release();
}

CPluxVideoEffectPinDescriptor* CPluxVideoEffectDescriptor::DefinePin(const char* name, bool input)
{
    if (!name || !*name)
        return nullptr;
    const CNvByteArray key(name);
    // Duplicates are turned away before the pin is created: emplace would keep the old entry, and
    // the new pin would then be in m_pinOrder without a reference held by the map.
    if (m_pins.count(key))
        return nullptr;
    auto* pin = new CPluxVideoEffectPinDescriptor(key, input);
    m_pins.emplace(key, pin);
    // The map sorts by name; this list keeps the order of definition, which is also the order in
    // which instances create their pins.
    m_pinOrder.push_back(pin);
    return pin;
}

CPluxVideoEffectPinDescriptor* CPluxVideoEffectDescriptor::FindPin(const CNvByteArray& name) const
{
    const auto found = m_pins.find(name);
    return found == m_pins.end() ? nullptr : found->second;
}

namespace {

// Maps an engine pixel format to the number published to plug-ins. The numbers 0 and 2 occur in
// both branches, so a reader needs PluxPropFrameMemory as well to tell the cases apart. Formats
// without a case of their own fall back to 2 on the GPU and 0 otherwise; 0 is also what a null
// frame gets.
int32_t PluxPixelFormatOf(int32_t engineFormat, bool gpu)
{
    if (gpu)
        return engineFormat == NV_PIXFMT_GPU_RGBA16F ? 8 : engineFormat == NV_PIXFMT_GPU_RGBA8 ? 0 : 2;
    switch (engineFormat) {
    case NV_PIXFMT_YUV420P: return 4;
    case NV_PIXFMT_NV12: return 5;
    case NV_PIXFMT_NV21: return 6;
    case NV_PIXFMT_GRAY8: return 7;
    case NV_PIXFMT_RGB24: return 2;
    default: return 0;
    }
}

} // namespace

// Copies the frame's description into the property set once, at construction; later changes to the
// engine frame do not show. A null frame is accepted and gets neutral values. The pin is stored as
// a bare pointer, with no reference taken.
CPluxVideoFrame::CPluxVideoFrame(CPluxVideoEffectPinInstance* pin, INvVideoFrame* frame, int32_t renderContext)
    : CPluxObject(PluxKindVideoFrame), m_pin(pin), m_frame(frame)
{
    if (m_frame)
        m_frame->AddRef();
    CPluxPropertySet* set = Properties();
    // These values stand for a null frame, and also where a getter below leaves its output
    // untouched, since the getters' results are not checked.
    SNvRational aspect{1, 1};
    SNvRational proxy{1, 1};
    SNvImagePosition position{0, 0, 0, 0};
    const bool gpu = frame && frame->GetMemoryLocation() == NV_MEMORY_LOCATION_GPU;
    const int32_t format = frame ? frame->GetPixelFormat() : NV_PIXFMT_NONE;
    if (frame) {
        frame->GetPixelAspectRatio(&aspect);
        frame->GetProxyScale(&proxy);
        frame->GetImagePosition(&position);
    }
    set->DefineValue(PluxPropFramePixelAspect, PluxTypeInt, true, 2,
                     {SPluxValue::Int(aspect.num), SPluxValue::Int(aspect.den)});
    set->DefineValue(PluxPropFrameProxyScale, PluxTypeInt, true, 2,
                     {SPluxValue::Int(proxy.num), SPluxValue::Int(proxy.den)});
    set->DefineValue(PluxPropFrameMemory, PluxTypeInt, true, 1, {SPluxValue::Int(gpu ? 1 : 0)});
    set->DefineValue(PluxPropFrameReserved, PluxTypeInt, true, 1, {SPluxValue::Int(0)});
    set->DefineValue(PluxPropFramePixelFormat, PluxTypeInt, true, 1, {SPluxValue::Int(PluxPixelFormatOf(format, gpu))});
    // Around the image position's centre, y up.
    const SNvIntRect bounds = CNvCenteredRect{uint32_t(std::max(position.width, 0)),
                                              uint32_t(std::max(position.height, 0)), position.reserved1,
                                              position.reserved2}
                                  .ToBounds();
    // The order is left, bottom, right, top. A 1920 by 1080 picture centred on 0, 0 gives -960,
    // -540, 960, 540. Negative sizes are raised to 0 before the cast to uint32_t, where -1 would
    // otherwise turn into 4294967295.
    set->DefineValue(PluxPropFrameBounds, PluxTypeInt, true, 4,
                     {SPluxValue::Int(bounds.left), SPluxValue::Int(bounds.bottom), SPluxValue::Int(bounds.right),
                      SPluxValue::Int(bounds.top)});
    // Plane addresses and pitches are published only for frames outside GPU memory. If GetPlanes
    // fails, both properties stay undefined rather than being defined empty.
    if (frame && !gpu) {
        SNvVideoFramePlanes planes{};
        if (NV_SUCCEEDED(frame->GetPlanes(&planes))) {
            // Reads at most four planes, whatever the format reports. Address and pitch of a plane
            // share the same index in the two lists.
            const int32_t count = std::min(NvPlaneCountOfPixFmt(format), 4);
            std::vector<SPluxValue> data;
            std::vector<SPluxValue> pitches;
            for (int32_t i = 0; i < count; ++i) {
                data.push_back(SPluxValue::Pointer(planes.planes[i]));
                pitches.push_back(SPluxValue::Int(planes.pitches[i]));
            }
            if (count > 0) {
                set->DefineValue(PluxPropFramePlanes, PluxTypePointer, true, -1, data);
                set->DefineValue(PluxPropFramePitches, PluxTypeInt, true, -1, pitches);
            }
        }
    }
    // The texture name is published only for a GPU frame under render context 1; with any other
    // context the two texture properties do not exist on the set.
    if (frame && gpu && renderContext == 1) {
        // OpenGL names are unsigned, the property is a signed int. A name above 2147483647
        // therefore reads as negative and has to be cast back to unsigned before use.
        set->DefineValue(PluxPropFrameTexture, PluxTypeInt, true, 1,
                         {SPluxValue::Int(int32_t(NvGetFrameTextureGLName(frame)))});
        const bool upsideDown = frame->GetProperty(NV_FRAME_PROPERTY_OGL_TEX_UPSIDE_DOWN).ToBool();
        set->DefineValue(PluxPropFrameTextureUpsideDown, PluxTypeInt, false, 1, {SPluxValue::Int(upsideDown ? 1 : 0)});
    }
}

CPluxVideoFrame::~CPluxVideoFrame()
{
    // m_frame is already null after WriteOff, so the engine frame is not released a second time.
    if (m_frame)
        m_frame->Release();
}

// Clearing the pin is what makes a late ReleaseLentFrame find no instance and drop no references.
// The exchange leaves m_frame null, so a second call does nothing and the destructor has nothing
// left to release.
void CPluxVideoFrame::WriteOff()
{
    m_pin.store(nullptr, std::memory_order_release);
    if (INvVideoFrame* frame = std::exchange(m_frame, nullptr))
        frame->Release();
}

namespace {

// Frames written off with loans outstanding: kept, so that no later frame takes their address
// while a misbehaving plug-in still holds their handles (a few hundred bytes each; the pictures
// they wrapped are released).
// Never destroyed: they stay reachable to the process's very end.
std::mutex g_writtenOffMutex;
std::vector<CPluxVideoFrame*>* const g_writtenOff = new std::vector<CPluxVideoFrame*>;

} // namespace

CPluxVideoEffectPinInstance::CPluxVideoEffectPinInstance(CPluxVideoEffectInstance* instance,
                                                         CPluxVideoEffectPinDescriptor* descriptor)
    : CPluxObject(PluxKindPinInstance), m_instance(instance), m_descriptor(descriptor)
{
    CPluxPropertySet* set = Properties();
    // Name and direction are not copied but read through the descriptor's set. m_descriptor holds
    // the descriptor for as long as this pin lives, which keeps the linked set valid. m_instance
    // is a bare pointer, because the instance owns its pins and a counted reference back would
    // form a cycle.
    set->AddThrough(PluxPropName, descriptor->Properties());
    set->AddThrough(PluxPropPinIsInput, descriptor->Properties());
}

// The lock covers only the read of the pointer. The caller gets no reference, so the result is
// good only while the frame stays on the pin or something else holds it; LendFrame takes its own
// reference for that reason.
CPluxVideoFrame* CPluxVideoEffectPinInstance::Frame() const
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    return m_frame.Get();
}

void CPluxVideoEffectPinInstance::SetFrame(CPluxVideoFrame* frame)
{
    // Carries the old frame out of the locked block. If this was its last reference, its
    // destructor, which releases the engine frame, runs after m_frameMutex is free again. Passing
    // null simply empties the pin; a frame still on loan lives on through the loan's references.
    CNvComPtr<CPluxVideoFrame> old;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        old = m_frame;
        m_frame = CNvComPtr<CPluxVideoFrame>(frame);
    }
}

// Takes its own reference under the lock, so a SetFrame on another thread cannot free the frame
// halfway. Each loan adds one reference on the frame and one on the instance, and the loan map
// adds one more per frame. Lending the same frame twice thus gives a loan count of 2, three
// references on the frame and two on the instance.
PluxPropertySetHandle CPluxVideoEffectPinInstance::LendFrame()
{
    CNvComPtr<CPluxVideoFrame> frame;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        frame = m_frame;
    }
    if (!frame)
        return nullptr;
    m_instance->RegisterPinFrame(frame.Get());
    // The plug-in's own reference on the frame, and one on the instance: a loan given back after
    // the engine dropped the instance must still find it.
    frame->AddRef();
    m_instance->AddRef();
    return frame->Properties()->Handle();
}

// Answers only for index 0 of the duration, so a SetEffectDuration made after construction is seen
// by the next read. For any other id or index it returns false and leaves value alone.
bool CPluxVideoEffectInstancePropSet::DynamicValue(int32_t id, int32_t index, SPluxValue* value)
{
    if (id != PluxPropEffectDuration || index != 0 || !m_instance)
        return false;
    *value = SPluxValue::Double(m_instance->EffectDuration());
    return true;
}

// The property set receives this before the instance is constructed. That works because its
// constructor only stores the pointer; it must not call into the instance there.
CPluxVideoEffectInstance::CPluxVideoEffectInstance(CPluxVideoEffectDescriptor* descriptor, int32_t renderContext,
                                                   INvPluginInstanceCallback* callback)
    : CPluxObject(PluxKindEffectInstance, new CPluxVideoEffectInstancePropSet(this)), m_descriptor(descriptor),
      m_renderContext(renderContext), m_callback(callback), m_creatingThread(CNvThread::currentThread()),
      m_hostGeneration(NvPluxHostGeneration())
{
    if (m_callback)
        m_callback->AddRef();
    m_parameters = CNvComPtr<CPluxParameterSetInstance>::Adopt(
        new CPluxParameterSetInstance(descriptor->ParameterSet(), this));
    // Pins are taken from the descriptor once. A pin defined on the descriptor later does not
    // appear on instances that already exist.
    for (CPluxVideoEffectPinDescriptor* pinDescriptor : descriptor->Pins()) {
        auto* pin = new CPluxVideoEffectPinInstance(this, pinDescriptor);
        m_pins.emplace(pinDescriptor->Name(), pin);
        m_pinOrder.push_back(pin);
    }
    CPluxPropertySet* set = Properties();
    set->AddThrough(PluxPropEffectKind, descriptor->Properties());
    set->DefineValue(PluxPropInstanceRenderContext, PluxTypeInt, true, 1, {SPluxValue::Int(renderContext)});
}

CPluxVideoEffectInstance::~CPluxVideoEffectInstance()
{
    WriteOffLoans(); // none while loans hold references on this instance
    m_parameters.Reset();
    for (auto& entry : m_pins) {
        // The frame is taken off explicitly because Release may not destroy the pin: anyone else
        // holding a reference would otherwise keep the picture alive too.
        entry.second->SetFrame(nullptr);
        entry.second->Release();
    }
    m_pins.clear();
    m_pinOrder.clear();
    if (m_callback)
        m_callback->Release();
}

// Returns -1 for a name the parameter set does not know.
int32_t CPluxVideoEffectInstance::FindParameterType(const CNvByteArray& name)
{
    CPluxParameterInstance* parameter = m_parameters ? m_parameters->FindParameter(name) : nullptr;
    return parameter ? parameter->Descriptor()->Type() : -1;
}

CPluxVideoEffectPinInstance* CPluxVideoEffectInstance::FindPin(const CNvByteArray& name) const
{
    const auto found = m_pins.find(name);
    return found == m_pins.end() ? nullptr : found->second;
}

bool CPluxVideoEffectInstance::GetParameterValue(const CNvByteArray& name, void** outputs)
{
    if (!m_callback)
        return false;
    // The time is whatever SetCurrentTime stored last, 0 before the first call, so it has to be
    // set before a plug-in's action asks for values.
    return m_callback->GetParameterValue(name, m_currentTime, outputs);
}

// The map takes a single reference per frame, on its first loan; further loans of the same frame
// only raise the count. The references of the individual loans are taken in LendFrame.
void CPluxVideoEffectInstance::RegisterPinFrame(CPluxVideoFrame* frame)
{
    std::lock_guard<std::mutex> lock(m_loanMutex);
    auto found = m_loans.find(frame);
    if (found == m_loans.end()) {
        frame->AddRef();
        m_loans.emplace(frame, 1);
    } else {
        ++found->second;
    }
}

bool CPluxVideoEffectInstance::UnregisterPinFrame(CPluxVideoFrame* frame)
{
    CPluxVideoFrame* drop = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_loanMutex);
        auto found = m_loans.find(frame);
        if (found == m_loans.end()) {
            NvWarning() << "Try to unregister a non-exist pin video frame!";
            return false;
        }
        // The map's reference goes with the last loan. The frame is only remembered here and
        // released after the lock is dropped, so its destructor can never run under m_loanMutex.
        if (--found->second == 0) {
            drop = found->first;
            m_loans.erase(found);
        }
    }
    if (drop)
        drop->Release();
    return true;
}

void CPluxVideoEffectInstance::ReleaseLeakedPinFrames()
{
    // The count is held in a local, so the loop reads no member once the last Release may have
    // destroyed the object. For the same reason a caller that goes on using the instance needs a
    // reference of its own.
    const int32_t loans = WriteOffLoans();
    // Nothing can give the loans back any more: their references on this instance (each loan took
    // one) go now rather than keep the instance, its pins and parameters forever. Last: this may be
    // the final reference.
    for (int32_t i = 0; i < loans; ++i)
        Release();
}

int32_t CPluxVideoEffectInstance::WriteOffLoans()
{
    std::map<CPluxVideoFrame*, int32_t> leaked;
    {
        std::lock_guard<std::mutex> lock(m_loanMutex);
        // Emptying the map in one step under the lock means that each loan is either given back
        // normally or written off here, never both: a late UnregisterPinFrame finds no entry.
        leaked.swap(m_loans);
    }
    if (leaked.empty())
        return 0;
    NvWarning() << "Pin video frame leaked!";
    int32_t loans = 0;
    // Only the engine frame and the pin link go; the references plug-ins took on the frame object
    // are left standing, and the map's reference passes to g_writtenOff. With one frame lent twice
    // and another once, the list grows by two and the result is 3.
    for (auto& entry : leaked) {
        entry.first->WriteOff();
        loans += entry.second;
        std::lock_guard<std::mutex> lock(g_writtenOffMutex);
        g_writtenOff->push_back(entry.first); // the list's reference
    }
    return loans;
}

int32_t CPluxVideoEffectInstance::LoanCount(CPluxVideoFrame* frame)
{
    std::lock_guard<std::mutex> lock(m_loanMutex);
    const auto found = m_loans.find(frame);
    return found == m_loans.end() ? 0 : found->second;
}

// Returns -1 without running the action if there is no entry point or the host has changed.
// Generation 0 is refused separately: an instance made without a host stores 0, which would equal
// the 0 reported while there is again no host.
int32_t CPluxVideoEffectInstance::IssueAction(int32_t action, PluxPropertySetHandle in, PluxPropertySetHandle out)
{
    const PluxPlugin* plugin = m_descriptor->Plugin();
    // The record lives in the library of the host that made this instance: once that host is gone
    // the library may be too.
    if (!plugin || !plugin->entry || m_hostGeneration == 0 || m_hostGeneration != NvPluxHostGeneration())
        return -1;
    return NvPluxRunAction(m_descriptor->ActionSite(), plugin->entry, action, Handle(), in, out);
}

// The kind given to CPluxObject at construction decides which cast is valid. Other kinds of object
// have no pins and give null, just like an unknown name.
CPluxObject* FindPluxPin(CPluxObject* effect, const CNvByteArray& name)
{
    if (!effect)
        return nullptr;
    if (effect->Kind() == PluxKindEffectDescriptor)
        return static_cast<CPluxVideoEffectDescriptor*>(effect)->FindPin(name);
    if (effect->Kind() == PluxKindEffectInstance)
        return static_cast<CPluxVideoEffectInstance*>(effect)->FindPin(name);
    return nullptr;
}

bool ReleaseLentFrame(PluxPropertySetHandle handle)
{
    CPluxPropertySet* set = CPluxPropertySet::FromHandle(handle);
    CPluxObject* owner = set ? set->Owner() : nullptr;
    // The kind has to be tested before the cast below, since a plug-in can pass the handle of any
    // property set, such as a pin's.
    if (!owner || owner->Kind() != PluxKindVideoFrame) {
        NvWarning() << "Try to release a non video frame object!";
        return false;
    }
    auto* frame = static_cast<CPluxVideoFrame*>(owner);
    CPluxVideoEffectInstance* instance = frame->Pin() ? frame->Pin()->Instance() : nullptr;
    // Only a loan still on record gives back the references it took: a frame that was never lent,
    // given back twice or already written off as leaked must not lose references it does not hold
    // (what a leaked loan held stays held: a leak, never a use after free).
    if (instance && instance->UnregisterPinFrame(frame)) {
        // The frame's first: the instance may be the last thing keeping the frame's pin alive.
        frame->Release();
        instance->Release();
    }
    // The result tells only whether the handle named a video frame. Giving back a frame that has
    // no loan on record also ends here with true, after dropping no reference.
    return true;
}

namespace {

// Accepts a descriptor as well as an instance, so a plug-in uses the same call during Describe and
// later actions. The output is written only on success.
int32_t getEffectProperties(PluxHandle handle, PluxPropertySetHandle* properties)
{
    if (!properties)
        return PluxStatusInvalidArgument;
    CPluxObject* object = CPluxObject::FromHandle(handle);
    if (!object || (object->Kind() != PluxKindEffectDescriptor && object->Kind() != PluxKindEffectInstance))
        return PluxStatusWrongHandle;
    *properties = object->Properties()->Handle();
    return PluxStatusOk;
}

int32_t getEffectParameterSet(PluxHandle handle, PluxHandle* parameterSet)
{
    if (!parameterSet)
        return PluxStatusInvalidArgument;
    CPluxObject* object = CPluxObject::FromHandle(handle);
    if (object && object->Kind() == PluxKindEffectDescriptor) {
        *parameterSet = static_cast<CPluxVideoEffectDescriptor*>(object)->ParameterSet()->Handle();
        return PluxStatusOk;
    }
    if (object && object->Kind() == PluxKindEffectInstance) {
        *parameterSet = static_cast<CPluxVideoEffectInstance*>(object)->ParameterSet()->Handle();
        return PluxStatusOk;
    }
    return PluxStatusWrongHandle;
}

int32_t definePin(PluxHandle handle, const char* name, int32_t isInput, PluxPropertySetHandle* properties)
{
    if (!name || !properties)
        return PluxStatusInvalidArgument;
    auto* effect = static_cast<CPluxVideoEffectDescriptor*>(CPluxObject::FromHandle(handle, PluxKindEffectDescriptor));
    if (!effect)
        return PluxStatusWrongHandle;
    // Only the low byte of isInput counts: 1 makes an input pin, while 256 has a zero low byte and
    // makes an output pin.
    CPluxVideoEffectPinDescriptor* pin = effect->DefinePin(name, (isInput & 0xff) != 0);
    // DefinePin gives null for an empty name as well as for one already taken, so both are
    // reported as PluxStatusDuplicate.
    if (!pin)
        return PluxStatusDuplicate;
    *properties = pin->Properties()->Handle();
    return PluxStatusOk;
}

// The pin output is required, the properties output may be null. An unknown name counts as an
// invalid argument; PluxStatusWrongHandle is kept for handles that are not an effect.
int32_t getPin(PluxHandle handle, const char* name, PluxHandle* pin, PluxPropertySetHandle* properties)
{
    if (!name || !pin)
        return PluxStatusInvalidArgument;
    CPluxObject* object = CPluxObject::FromHandle(handle);
    if (!object || (object->Kind() != PluxKindEffectDescriptor && object->Kind() != PluxKindEffectInstance))
        return PluxStatusWrongHandle;
    CPluxObject* found = FindPluxPin(object, CNvByteArray(name));
    if (!found)
        return PluxStatusInvalidArgument;
    *pin = found->Handle();
    if (properties)
        *properties = found->Properties()->Handle();
    return PluxStatusOk;
}

int32_t getPinProperties(PluxHandle handle, PluxPropertySetHandle* properties)
{
    if (!properties)
        return PluxStatusInvalidArgument;
    CPluxObject* object = CPluxObject::FromHandle(handle);
    if (!object || (object->Kind() != PluxKindPinDescriptor && object->Kind() != PluxKindPinInstance))
        return PluxStatusWrongHandle;
    *properties = object->Properties()->Handle();
    return PluxStatusOk;
}

// Every PluxStatusOk is one loan and needs one releaseFrame, even when the same frame is returned
// again. On an empty pin the output is set to null and the status is PluxStatusFailed, with
// nothing to give back.
int32_t getPinFrame(PluxHandle handle, PluxPropertySetHandle* frame)
{
    if (!frame)
        return PluxStatusInvalidArgument;
    auto* pin = static_cast<CPluxVideoEffectPinInstance*>(CPluxObject::FromHandle(handle, PluxKindPinInstance));
    if (!pin)
        return PluxStatusWrongHandle;
    *frame = pin->LendFrame();
    return *frame ? PluxStatusOk : PluxStatusFailed;
}

int32_t releaseFrame(PluxPropertySetHandle frame)
{
    // A null handle is answered here, so it does not log the warning that ReleaseLentFrame writes
    // for wrong handles.
    if (!frame)
        return PluxStatusWrongHandle;
    return ReleaseLentFrame(frame) ? PluxStatusOk : PluxStatusWrongHandle;
}

// Entries are matched by position. getEffectProperties, getPinProperties and getPinFrame share one
// signature, so the compiler would not notice if two of them were swapped.
const PluxEffectSuite kSuite = {&getEffectProperties, &getEffectParameterSet, &definePin,   &getPin,
                                &getPinProperties,    &getPinFrame,           &releaseFrame};

} // namespace

const PluxEffectSuite* PluxEffectSuiteTable()
{
    return &kSuite;
}
