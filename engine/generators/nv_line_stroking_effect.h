#pragma once
// "line stroking" fills its output with a background colour and draws the lines of a line-stroking
// info over it as anti-aliased ribbons. The info comes from a file path or from inline JSON; infos
// from files are shared through the effect instance's description cache, and the stroker builds each
// info's meshes once. No time value is read: only parameter changes alter the picture.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_context.h"

#include <memory>

class CNvLineStroker;
class CNvLineStrokingInfo;
class CNvSharedObjectCache;
class CZebBuffer;
class CZebGraphicsPipelineState;
struct SNvLineStrokeMeshSet;

enum : int32_t
{
    NV_LINE_STROKING_PARAM_FILE = 100,
    NV_LINE_STROKING_PARAM_STRING = 200,
    NV_LINE_STROKING_PARAM_LINE_COLOR = 300,
    NV_LINE_STROKING_PARAM_BACKGROUND = 400,
    NV_LINE_STROKING_PARAM_WIDTH_GAIN = 500,
};

class CNvLineStrokingEffectDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvLineStrokingEffectDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}

protected:
    // As the plain GPU effects, with a context that keeps state across frames.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAGS_GPU_FILTER | NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    void DefineParams() override;
};

// What an effect instance shares with the contexts it renders; contexts keep it alive, so a context
// that outlives its effect still gives its info back safely.
struct SNvLineStrokingShared
{
    SNvLineStrokingShared();
    ~SNvLineStrokingShared();
    std::shared_ptr<CNvLineStroker> stroker;
    std::shared_ptr<CNvSharedObjectCache> cache;
};

class CNvLineStrokingContext : public CNvBaseEffectContext
{
public:
    explicit CNvLineStrokingContext(INvEffectDescriptor* owner) : CNvBaseEffectContext(owner) {}

    void LoadLineInfoFile(const std::shared_ptr<SNvLineStrokingShared>& shared, const CNvString& path);
    void LoadLineInfoString(const std::shared_ptr<SNvLineStrokingShared>& shared, const CNvString& text);

    const CNvLineStrokingInfo* Info() const { return m_info; }
    const std::shared_ptr<const SNvLineStrokeMeshSet>& Meshes() const { return m_meshes; }

protected:
    ~CNvLineStrokingContext() override;

private:
    void DropInfo();

    bool m_fileMode = false;
    std::shared_ptr<SNvLineStrokingShared> m_shared;
    CNvLineStrokingInfo* m_info = nullptr;
    bool m_infoCached = false; // false: owned (a string info, or one the cache refused)
    CNvString m_path;
    CNvString m_text;
    CNvString m_lastFailure; // reported once until it changes
    std::shared_ptr<const SNvLineStrokeMeshSet> m_meshes;
};

class CNvLineStrokingEffect : public CNvBaseGPUVideoEffect
{
public:
    CNvLineStrokingEffect();

protected:
    ~CNvLineStrokingEffect() override;

    bool IsPassThrough(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                       INvEffectContext* context, int32_t renderFlags, int32_t* inputIndex) override;
    NvResult InitRenderer() override;
    void PreparePrograms() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context, int32_t renderFlags) override;

private:
    CZebGraphicsPipelineState* Program(int variant);

    CZebGraphicsPipelineState* m_programs[2] = {};
    CZebBuffer* m_uniforms = nullptr;
    CZebBuffer* m_vertices = nullptr;
    CZebBuffer* m_indices = nullptr;
    std::shared_ptr<SNvLineStrokingShared> m_shared;
};

NvResult NvCreateLineStrokingDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateLineStroking(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                              INvVideoEffect** effect);
