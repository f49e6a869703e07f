/*
 * Forwards duration, match mode and name queries to an attached engine transition; once it is
 * detached, duration and match mode come from the values last read on attaching or last set, while
 * the name is empty.
 */
#include "app/model/jn_transition.h"

#include "app/model/jn_wrapper.h"
#include "engine/project/nv_proj_transition.h"

CJNTransition::CJNTransition(int32_t index, const QString& name, int32_t transitionType)
    : m_index(index), m_transitionType(transitionType), m_name(name)
{
}

CJNTransition::~CJNTransition() = default;

void CJNTransition::setEngineObject(CNvProjTransition* transition)
{
    JNAttachEngineObject(&m_engine, transition);
    // Passing null detaches and leaves the last cached values in place, so the getters go on
    // returning them.
    if (m_engine) {
        m_duration = m_engine->GetDuration();
        m_matchMode = m_engine->GetMatchMode();
    }
}

void CJNTransition::getEngineObject(CNvProjTransition** out) const
{
    JNHandOutEngineObject(m_engine, out);
}

int64_t CJNTransition::getDuration() const
{
    return m_engine ? m_engine->GetDuration() : m_duration;
}

int32_t CJNTransition::getMatchMode() const
{
    return m_engine ? m_engine->GetMatchMode() : m_matchMode;
}

void CJNTransition::setDuration(int64_t duration, int32_t matchMode)
{
    if (!m_engine)
        return;
    m_engine->SetDuration(duration, matchMode);
    m_duration = duration;
    m_matchMode = matchMode;
}

QString CJNTransition::getName() const
{
    if (!m_engine)
        return QString();
    // Type 0 means video, which is what makes the downcast valid; other types go straight to the
    // effect name. A video transition that is neither packaged nor built in yields an empty name.
    if (m_engine->GetTransitionType() == 0) {
        auto* video = static_cast<CNvProjVideoTransition*>(m_engine.Get());
        if (video->GetEffectKind() == NV_TRANSITION_PACKAGED)
            return video->GetPackageId();
        if (video->GetEffectKind() != NV_TRANSITION_BUILTIN)
            return QString();
    }
    return m_engine->GetFxName();
}

CJNVideoTransition::CJNVideoTransition(int32_t index, const QString& name, int32_t type, int32_t packaged)
    : CJNTransition(index, name, type), m_packaged(packaged)
{
}

CJNVideoTransition::~CJNVideoTransition() = default;

// The fixed 1 is the audio type.
CJNAudioTransition::CJNAudioTransition(int32_t index, const QString& name) : CJNTransition(index, name, 1) {}

CJNAudioTransition::~CJNAudioTransition() = default;
