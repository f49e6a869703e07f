/*
 * Ties an effect instance's life to the project object holding it: detaching closes and releases
 * the instance before the base class detaches, and the name then reads as empty.
 */
#include "engine/project/nv_proj_app_fx.h"

#include "engine/project/nv_app_fx_desc.h"

CNvProjAppFx::CNvProjAppFx(CNvAppFxInstance* instance, CNvProjContext* context, int32_t kind)
    : CNvProjObject(context, kind), m_instance(instance)
{
}

CNvProjAppFx::~CNvProjAppFx() = default;

void CNvProjAppFx::Detach(CNvStreamingContext* streamingContext)
{
    // A second call finds no instance and skips the close.
    if (m_instance) {
        m_instance->Close(streamingContext);
        m_instance.Reset();
    }
    CNvProjObject::Detach(streamingContext);
}

CNvString CNvProjAppFx::GetFxName() const
{
    if (IsDetached() || !m_instance || !m_instance->GetDesc())
        return CNvString();
    return m_instance->GetDesc()->GetName();
}
