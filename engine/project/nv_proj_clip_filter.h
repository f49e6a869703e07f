#pragma once
// Clip effects: CNvProjClipFilter (an effect object in one of a clip's effect lists, its range
// relative to the clip's start) and its two kinds, CNvProjVideoFx (built-in or packaged; a packaged
// effect keeps its package's description file per aspect index) and CNvProjAudioFx. When a custom
// audio effect leaves the project, the host's renderer is told to clean up.

#include "engine/project/nv_proj_app_fx.h"

class CNvProjClip;

class CNvProjClipFilter : public CNvProjAppFx
{
public:
    CNvProjClipFilter(CNvProjClip* clip, bool audio, CNvAppFxInstance* instance, CNvProjContext* context,
                      int32_t kind);

    // Forgets the clip, then detaches as an effect object.
    void Detach(CNvStreamingContext* streamingContext) override;

    CNvProjClip* GetClip() const { return m_clip; }
    bool IsAudioFx() const { return m_audio; }
    int32_t GetIndex() const { return m_index; }
    void SetIndex(int32_t index) { m_index = index; }
    int64_t GetInPoint() const { return m_inPoint; }
    // −1: to the clip's end.
    int64_t GetOutPoint() const { return m_outPoint; }
    // Set by the clip before it lists the effect.
    void SetRange(int64_t inPoint, int64_t outPoint)
    {
        m_inPoint = inPoint;
        m_outPoint = outPoint;
    }
    // The engine name of the instance's descriptor while attached, else empty.
    CNvString GetBuiltinFxName() const;

protected:
    ~CNvProjClipFilter() override;

private:
    CNvProjClip* m_clip;
    int32_t m_index = -1;
    const bool m_audio;
    int64_t m_inPoint = 0;
    int64_t m_outPoint = -1;
};

enum ENvClipFxKind : int32_t
{
    NV_CLIP_FX_BUILTIN = 0,
    NV_CLIP_FX_PACKAGED = 1,
};

class CNvProjVideoFx : public CNvProjClipFilter
{
public:
    CNvProjVideoFx(CNvProjClip* clip, int32_t effectKind, CNvAppFxInstance* instance, CNvProjContext* context);

    int32_t GetEffectKind() const { return m_effectKind; }
    const CNvString& GetPackageId() const { return m_packageId; }
    void SetPackageId(const CNvString& id) { m_packageId = id; }
    // Aspect index (0..10) → the package's description file for it; an index already present keeps
    // its file.
    void AddAspectDescription(int32_t aspectIndex, const CNvString& file);
    const CNvMap<int32_t, CNvString>& GetAspectTable() const { return m_aspectTable; }
    int64_t GetSelectedAspectIndex() const { return m_selectedAspectIndex; }

    // A custom GPU effect tells the program's renderer that it is taken off its clip.
    void Detach(CNvStreamingContext* streamingContext) override;
    // A packaged "Storyboard" effect takes its installed package's file for the new aspect class.
    void UpdateAspectRatio(int32_t aspectClass) override;
    // A packaged "Storyboard" or "Storyboard 3D" effect takes the table's file for the aspect index
    // the engine's settings report (called before each fill); indices outside the table change nothing.
    virtual void SelectAspectDescription(int32_t aspectIndex);

protected:
    ~CNvProjVideoFx() override;

private:
    bool HasDescriptionFile(CNvAppFxInstance* instance) const;

    const int32_t m_effectKind;
    CNvString m_packageId;
    CNvMap<int32_t, CNvString> m_aspectTable;
    int64_t m_selectedAspectIndex = -1;
};

class CNvProjAudioFx : public CNvProjClipFilter
{
public:
    CNvProjAudioFx(CNvProjClip* clip, CNvAppFxInstance* instance, CNvProjContext* context);

    // A custom audio effect's renderer is told to clean up first.
    void Detach(CNvStreamingContext* streamingContext) override;

protected:
    ~CNvProjAudioFx() override;
};

// For an audio instance whose engine effect exists: asks its custom-effect interface for the host's
// renderer and calls the renderer's clean-up. Nothing happens at any missing step.
void NvReleaseCustomAudioFx(CNvAppFxInstance* instance);
