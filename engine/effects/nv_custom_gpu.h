#pragma once
// "custom gpu": the effect through which an embedding program draws its own GL effect. The program
// puts a renderer in the effect's context; every frame the renderer gets the input and output
// textures inside an external GL scope, the user object the filter node attached, and a few host
// services for textures of its own.

#include "engine/foundation/nv_light_unknown.h"
#include "engine/foundation/nv_result.h"
#include "engine/foundation/nv_types.h"

#include <cstdint>

class INvVideoFrame;
class INvEffectSettings;
class INvVideoEffect;
class INvVideoEffectResourceManager;

class INvCustomGpuVideoEffectCallback
{
public:
    // A new RGBA8 texture of that size (linear filtering, clamped edges), 0 on failure.
    virtual uint32_t AllocateRGBATexture(int32_t width, int32_t height) = 0;
    // Deletes a texture allocated above; any other name is refused with an error line.
    virtual void ReclaimTexture(uint32_t texture) = 0;
    // Uploads a host frame (converted to RGBA8 when it is of another format) into the texture.
    virtual bool UploadFrameToTexture(INvVideoFrame* frame, uint32_t texture) = 0;

protected:
    virtual ~INvCustomGpuVideoEffectCallback() = default;
};

// {6F0C2B1E-9D4A-4E57-8C3B-2A1F5E7D9B01}
constexpr SNvGuid IID_INvCustomGpuVideoEffectRenderer = {
    0x6f0c2b1e, 0x9d4a, 0x4e57, {0x8c, 0x3b, 0x2a, 0x1f, 0x5e, 0x7d, 0x9b, 0x01}};

class INvCustomGpuVideoEffectRenderer : public INvUnknown
{
public:
    // Inside an external GL scope when the engine prepares the effect's context.
    virtual void Prepare() = 0;
    // Every frame, inside an external GL scope over the frames; the result is not consulted.
    virtual NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvUnknown* userObject,
                                  INvVideoFrame* output, INvEffectSettings* settings,
                                  INvCustomGpuVideoEffectCallback* callback) = 0;
    // The public effect that owns the engine effect was taken off its clip.
    virtual void Detach() = 0;

protected:
    ~INvCustomGpuVideoEffectRenderer() override = default;
};

// {03DF1032-DCCB-4357-A94C-212CA228FF3A}
constexpr SNvGuid IID_INvCustomGpuVideoEffectContext = {
    0x03df1032, 0xdccb, 0x4357, {0xa9, 0x4c, 0x21, 0x2c, 0xa2, 0x28, 0xff, 0x3a}};

class INvCustomGpuVideoEffectContext : public INvUnknown
{
public:
    virtual void SetCustomEffect(INvCustomGpuVideoEffectRenderer* renderer) = 0;
    // With a reference for the caller, or null.
    virtual INvCustomGpuVideoEffectRenderer* GetCustomEffect() = 0;
    virtual void SetUserObject(INvUnknown* object) = 0;

protected:
    ~INvCustomGpuVideoEffectContext() override = default;
};

// The registry row's factories.
NvResult NvCreateCustomGpu(const CNvByteArray& name, INvVideoEffectResourceManager* manager, uint8_t managerFlag,
                           INvVideoEffect** effect);
