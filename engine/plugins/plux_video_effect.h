#pragma once
// The effect objects a plug-in sees: the effect descriptor it fills in during Describe, the effect
// instances the engine creates from it, the pins of both and the video frames put on an instance's
// pins for one render, with the loan protocol through which a plug-in borrows a pin's frame.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/plugins/plux_action_watch.h"
#include "engine/plugins/plux_parameter.h"
#include "engine/project/nv_app_fx_catalogue.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

class CNvThread;
class INvVideoFrame;
class CPluxVideoEffectInstance;
class CPluxVideoEffectPinInstance;

class CPluxVideoEffectPinDescriptor : public CPluxObject
{
public:
    CPluxVideoEffectPinDescriptor(const CNvByteArray& name, bool input);
    const CNvByteArray& Name() const { return m_name; }
    bool IsInput() const { return m_input; }

private:
    CNvByteArray m_name;
    bool m_input;
};

class CPluxVideoEffectDescriptor : public CPluxObject
{
public:
    CPluxVideoEffectDescriptor(const PluxPlugin* plugin, const CNvByteArray& identifier);
    ~CPluxVideoEffectDescriptor() override;

    const PluxPlugin* Plugin() const { return m_plugin; }
    const CNvByteArray& Identifier() const { return m_identifier; }
    int32_t EffectKind() const { return m_effectKind; }
    void SetEffectKind(int32_t kind) { m_effectKind = kind; }
    CPluxParameterSetDescriptor* ParameterSet() const { return m_parameters.Get(); }
    // What names the plug-in while one of its actions runs (null: actions run unwatched).
    SPluxActionSite* ActionSite() const { return m_site.get(); }
    void SetActionSite(std::shared_ptr<SPluxActionSite> site) { m_site = std::move(site); }

    // Null for a null or empty name and for a name already defined.
    CPluxVideoEffectPinDescriptor* DefinePin(const char* name, bool input);
    CPluxVideoEffectPinDescriptor* FindPin(const CNvByteArray& name) const;
    const std::vector<CPluxVideoEffectPinDescriptor*>& Pins() const { return m_pinOrder; }

private:
    const PluxPlugin* m_plugin;
    CNvByteArray m_identifier;
    int32_t m_effectKind = -1;
    std::map<CNvByteArray, CPluxVideoEffectPinDescriptor*> m_pins; // one reference each
    std::vector<CPluxVideoEffectPinDescriptor*> m_pinOrder;
    CNvComPtr<CPluxParameterSetDescriptor> m_parameters;
    std::shared_ptr<SPluxActionSite> m_site;
};

// A frame on a pin. It keeps the engine frame alive; its property set is all a plug-in sees.
class CPluxVideoFrame : public CPluxObject
{
public:
    CPluxVideoFrame(CPluxVideoEffectPinInstance* pin, INvVideoFrame* frame, int32_t renderContext);
    ~CPluxVideoFrame() override;
    CPluxVideoEffectPinInstance* Pin() const { return m_pin.load(std::memory_order_acquire); }
    INvVideoFrame* Frame() const { return m_frame; }
    // A loan its plug-in never gave back: the engine frame goes and the pin is forgotten, so a late
    // release finds no loan. The object itself stays (its handle never comes to name another frame).
    void WriteOff();

private:
    std::atomic<CPluxVideoEffectPinInstance*> m_pin;
    INvVideoFrame* m_frame;
};

class CPluxVideoEffectPinInstance : public CPluxObject
{
public:
    CPluxVideoEffectPinInstance(CPluxVideoEffectInstance* instance, CPluxVideoEffectPinDescriptor* descriptor);
    CPluxVideoEffectInstance* Instance() const { return m_instance; }
    CPluxVideoEffectPinDescriptor* Descriptor() const { return m_descriptor.Get(); }
    CPluxVideoFrame* Frame() const;
    void SetFrame(CPluxVideoFrame* frame);
    // The frame's property set with a loan counted, or null without a frame.
    PluxPropertySetHandle LendFrame();

private:
    CPluxVideoEffectInstance* m_instance;
    CNvComPtr<CPluxVideoEffectPinDescriptor> m_descriptor;
    mutable std::mutex m_frameMutex;
    CNvComPtr<CPluxVideoFrame> m_frame;
};

class CPluxVideoEffectInstance;

// The instance's property set: the duration is computed when read.
class CPluxVideoEffectInstancePropSet : public CPluxPropertySet
{
public:
    explicit CPluxVideoEffectInstancePropSet(CPluxVideoEffectInstance* instance) : m_instance(instance) {}
    bool DynamicValue(int32_t id, int32_t index, SPluxValue* value) override;

private:
    CPluxVideoEffectInstance* m_instance;
};

class CPluxVideoEffectInstance : public CPluxObject, public INvPluginEffectInstance
{
public:
    CPluxVideoEffectInstance(CPluxVideoEffectDescriptor* descriptor, int32_t renderContext,
                             INvPluginInstanceCallback* callback);

    int32_t AddRef() override { return CPluxObject::AddRef(); }
    int32_t Release() override { return CPluxObject::Release(); }
    CNvByteArray PluginIdentifier() override { return m_descriptor->Identifier(); }
    int32_t FindParameterType(const CNvByteArray& name) override;

    CPluxVideoEffectDescriptor* Descriptor() const { return m_descriptor.Get(); }
    int32_t RenderContext() const { return m_renderContext; }
    CPluxParameterSetInstance* ParameterSet() const { return m_parameters.Get(); }
    CPluxVideoEffectPinInstance* FindPin(const CNvByteArray& name) const;
    const std::vector<CPluxVideoEffectPinInstance*>& Pins() const { return m_pinOrder; }
    CNvThread* CreatingThread() const { return m_creatingThread; }

    bool IsInitialized() const { return m_initialized; }
    void SetInitialized(bool value) { m_initialized = value; }
    void SetCurrentTime(double ms) { m_currentTime = ms; }
    double CurrentTime() const { return m_currentTime; }
    void SetEffectDuration(double ms) { m_duration = ms; }
    double EffectDuration() const { return m_duration; }
    void SetTransitionProgress(double value) override { m_progress = value; }
    double GetTransitionProgress() const { return m_progress; }

    // Asks the value source for the named parameter at the current time; false without one.
    bool GetParameterValue(const CNvByteArray& name, void** outputs);

    void RegisterPinFrame(CPluxVideoFrame* frame);
    // False (with a warning) when the frame is not on loan.
    bool UnregisterPinFrame(CPluxVideoFrame* frame);
    // Writes off the loans its plug-in did not give back during the action just issued, with the
    // references they held on this instance.
    void ReleaseLeakedPinFrames();
    // Loans outstanding on a frame (0 when it is not lent).
    int32_t LoanCount(CPluxVideoFrame* frame);

    // Issues an action to the plug-in with this instance as handle.
    int32_t IssueAction(int32_t action, PluxPropertySetHandle in, PluxPropertySetHandle out);

protected:
    ~CPluxVideoEffectInstance() override;

private:
    // Writes the loans off; the count of loans, whose references on this instance the caller drops.
    int32_t WriteOffLoans();

    CNvComPtr<CPluxVideoEffectDescriptor> m_descriptor;
    int32_t m_renderContext;
    INvPluginInstanceCallback* m_callback; // one reference
    CNvComPtr<CPluxParameterSetInstance> m_parameters;
    std::map<CNvByteArray, CPluxVideoEffectPinInstance*> m_pins; // one reference each
    std::vector<CPluxVideoEffectPinInstance*> m_pinOrder;
    CNvThread* m_creatingThread;
    int64_t m_hostGeneration;
    bool m_initialized = false;
    double m_currentTime = 0.0;
    double m_duration = 0.0;
    double m_progress = 0.0;
    std::mutex m_loanMutex;
    std::map<CPluxVideoFrame*, int32_t> m_loans; // one reference per frame listed
};

// A number of the live host, different for every host the process makes; 0 when there is none. An
// instance only drives its plug-in while the host that loaded it lives.
int64_t NvPluxHostGeneration();

// The pin of an effect descriptor or instance by name, or null.
CPluxObject* FindPluxPin(CPluxObject* effect, const CNvByteArray& name);
// Gives back a loan taken with getPinFrame; false (with a warning) for anything but a frame's set.
bool ReleaseLentFrame(PluxPropertySetHandle frame);

const PluxEffectSuite* PluxEffectSuiteTable();
