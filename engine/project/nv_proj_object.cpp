/*
 * Connects model objects to their project context: effect creation and change notices are
 * forwarded to it or to the streaming host. The context pointer doubles as the attached state, so
 * each forwarding method tests it first and gives null or does nothing after Detach.
 */
#include "engine/project/nv_proj_object.h"

#include "engine/project/nv_proj_context.h"
#include "engine/project/nv_proj_streaming_host.h"
#include "engine/project/nv_proj_timeline.h"

CNvProjObject::CNvProjObject(CNvProjContext* context, int32_t kind) : m_context(context), m_kind(kind) {}

CNvProjObject::~CNvProjObject() = default;

void CNvProjObject::Detach(CNvStreamingContext* /*streamingContext*/)
{
    if (!m_context)
        return;
    // The notice goes out before the pointer is cleared, so the receiver still sees an attached
    // object with its context.
    m_context->OnObjectDetached(this);
    m_context = nullptr;
}

CNvAppFxInstance* CNvProjObject::CreateVideoAppFxInstance(const char* name) const
{
    return m_context ? m_context->CreateVideoAppFxInstance(name) : nullptr;
}

CNvAppFxInstance* CNvProjObject::CreateAudioAppFxInstance(const char* name) const
{
    return m_context ? m_context->CreateAudioAppFxInstance(name) : nullptr;
}

CNvAppFxInstance* CNvProjObject::CreateDefaultVideoTransitionInstance() const
{
    if (!m_context)
        return nullptr;
    // The temporary UTF-8 array lives until the end of this statement, so the pointer from
    // constData stays valid for the whole call.
    return m_context->CreateVideoAppFxInstance(m_context->GetDefaultVideoTransitionName().toUtf8().constData());
}

CNvAppFxInstance* CNvProjObject::CreateDefaultAudioTransitionInstance() const
{
    if (!m_context)
        return nullptr;
    return m_context->CreateAudioAppFxInstance(m_context->GetDefaultAudioTransitionName().toUtf8().constData());
}

void CNvProjObject::NotifyTimelineChanged(CNvProjTimeline* timeline) const
{
    if (!m_context || !timeline)
        return;
    CNvStreamingContext* streamingContext = timeline->GetStreamingContext();
    // A timeline created without a streaming context uses the owner's, as RemoveTimeline does.
    if (!streamingContext)
        streamingContext = m_context->GetStreamingContext();
    INvProjStreamingHost* host = NvGetProjStreamingHost();
    if (streamingContext && host)
        host->InvalidateEngineTimeline(streamingContext, timeline);
}
