#pragma once
// What every edit-model wrapper shares: it holds exactly one counted reference to the engine object
// it stands for (null while detached) and hands that object out with one more reference for the
// caller, who releases it. A detached wrapper refuses quietly and answers from its cached values.

#include "engine/foundation/nv_com_ptr.h"

// Stores the held engine object, with one reference added for the caller, in *out. Leaves *out as it
// was when nothing is held, so callers set it to null first.
template <typename Held, typename Out>
inline void JNHandOutEngineObject(const CNvComPtr<Held>& held, Out** out)
{
    if (!out || !held)
        return;
    held->AddRef();
    *out = static_cast<Out*>(held.Get());
}

// Replaces the held engine object: a reference is taken on the new one before the old one goes, so
// attaching the same object again is safe.
template <typename Held, typename In> inline void JNAttachEngineObject(CNvComPtr<Held>* held, In* object)
{
    *held = CNvComPtr<Held>(static_cast<Held*>(object));
}
