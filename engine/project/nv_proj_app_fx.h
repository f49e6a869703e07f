#pragma once
// CNvProjAppFx: the base of every effect object the project model places somewhere (on the
// timeline, a track, a clip or between two clips): a project object that holds one effect
// instance. The instance's id is the number by which the engine asks its owner for the effect.
// Owners move effect objects, tell them about a new picture aspect and detach them through the
// virtual operations of this class and its subclasses.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/project/nv_app_fx_instance.h"
#include "engine/project/nv_proj_object.h"

class CNvProjAppFx : public CNvProjObject
{
public:
    // Takes a reference to the instance.
    CNvProjAppFx(CNvAppFxInstance* instance, CNvProjContext* context, int32_t kind);

    // Closes the instance (with the streaming context, which frees its engine contexts) and lets it
    // go, then leaves the model.
    void Detach(CNvStreamingContext* streamingContext) override;
    // The picture's aspect class changed; the base keeps its parameters.
    virtual void UpdateAspectRatio(int32_t aspectClass) {}

    CNvAppFxInstance* GetInstance() const { return m_instance.Get(); }
    // The catalogue name of the instance's descriptor while attached, else empty.
    CNvString GetFxName() const;

protected:
    ~CNvProjAppFx() override;

private:
    CNvComPtr<CNvAppFxInstance> m_instance;
};
