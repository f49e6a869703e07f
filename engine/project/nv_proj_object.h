#pragma once
// CNvProjObject: the base of every object of the project model (timeline, tracks, clips,
// transitions, effect objects, captions, stickers): a reference count, an object kind, a free-form
// attribute map and the project context that owns the model. An object whose context is null is
// detached: it has left the model, and every operation that needs the context fails quietly.
// Project objects are edited on the GUI thread.

#include "engine/foundation/nv_ref_counted_obj_base.h"
#include "engine/foundation/nv_types.h"

class CNvAppFxInstance;
class CNvProjContext;
class CNvProjTimeline;
class CNvStreamingContext;

enum ENvProjObjectKind : int32_t
{
    NV_PROJ_OBJECT_TIMELINE = 0,
    NV_PROJ_OBJECT_VIDEO_TRACK = 1,
    NV_PROJ_OBJECT_AUDIO_TRACK = 2,
    NV_PROJ_OBJECT_VIDEO_CLIP = 4,
    NV_PROJ_OBJECT_AUDIO_CLIP = 5,
    NV_PROJ_OBJECT_CLIP_VIDEO_FX = 6,
    NV_PROJ_OBJECT_CLIP_AUDIO_FX = 7,
    NV_PROJ_OBJECT_VIDEO_TRANSITION = 8,
    NV_PROJ_OBJECT_AUDIO_TRANSITION = 9,
    NV_PROJ_OBJECT_TIMELINE_CAPTION = 13,
    NV_PROJ_OBJECT_TIMELINE_VIDEO_FX = 15,
    NV_PROJ_OBJECT_TRACK_CAPTION = 17,
    NV_PROJ_OBJECT_TRACK_ANIMATED_STICKER = 18,
    NV_PROJ_OBJECT_TRACK_COMPOUND_CAPTION = 19,
};

class CNvProjObject : public CNvRefCountedObjBase
{
public:
    CNvProjObject(CNvProjContext* context, int32_t kind);

    // Leaves the model: tells the project context, then forgets it. A second call does nothing.
    // Derived classes detach their children first and then call this.
    virtual void Detach(CNvStreamingContext* streamingContext);

    bool IsDetached() const { return m_context == nullptr; }
    CNvProjContext* GetProjContext() const { return m_context; }
    int32_t GetKind() const { return m_kind; }

    // The value under the key, or an empty string.
    CNvString GetAttribute(const CNvString& key) const { return m_attributes.value(key); }
    // The map itself, for the project file's writer and reader.
    CNvMap<CNvString, CNvString>& Attributes() { return m_attributes; }

    // New instances from the context's registries (reference count 1, for the caller); null when
    // detached or when no effect of that name is registered.
    CNvAppFxInstance* CreateVideoAppFxInstance(const char* name) const;
    CNvAppFxInstance* CreateAudioAppFxInstance(const char* name) const;
    CNvAppFxInstance* CreateDefaultVideoTransitionInstance() const;
    CNvAppFxInstance* CreateDefaultAudioTransitionInstance() const;

    // Called at the start of every edit that changes what the engine shows: the streaming context
    // of the timeline (or else the context's owner) drops its engine copy of the timeline.
    void NotifyTimelineChanged(CNvProjTimeline* timeline) const;

protected:
    ~CNvProjObject() override;

private:
    CNvMap<CNvString, CNvString> m_attributes;
    CNvProjContext* m_context;
    const int32_t m_kind;
};
