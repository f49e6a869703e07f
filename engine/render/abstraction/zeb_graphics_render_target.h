#pragma once
// Render targets: up to four colour attachments (textures or colour render buffers, each with an
// optional multisample resolve target) and an optional depth/stencil render buffer, with load and
// store actions and clear values. Effects build one per pass on the stack.

#include "engine/foundation/nv_ref_counted_obj_base.h"

#include <cstdint>
#include <vector>

class CZebContext;
class CZebRenderBuffer;
class CZebTexture;
struct SZebRenderTargetFormat;

struct SZebResolveTarget
{
    CZebTexture* texture = nullptr; // counted reference
    uint16_t face = 0;
    uint16_t level = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0; // 0 extends the region to the edge
    int32_t height = 0;
};

// A colour attachment record. A value type holding counted references: Release ends its life.
struct SZebColorAttachment
{
    CZebTexture* texture = nullptr;
    CZebRenderBuffer* renderBuffer = nullptr;
    uint8_t face = 0;
    uint16_t level = 0;
    uint8_t samples = 1;
    SZebResolveTarget* resolve = nullptr;

    void Init(CZebTexture* texture);
    void InitRenderBuffer(CZebRenderBuffer* renderBuffer);
    void InitEmpty();
    void CopyFrom(const SZebColorAttachment& other);
    void Release();

    void SetResolveTexture(CZebTexture* texture);
    void SetResolveRegion(int32_t x, int32_t y, int32_t width, int32_t height);
    void GetResolveRegion(int32_t* x, int32_t* y, int32_t* width, int32_t* height) const;
    int32_t GetResolveFace() const { return resolve ? resolve->face : 0; }
    int32_t GetResolveLevel() const { return resolve ? resolve->level : 0; }
    CZebTexture* GetResolveTexture() const { return resolve ? resolve->texture : nullptr; }
    // Size of the attachment (texture size at its level, or the render buffer's); false without one.
    bool GetAttachmentSize(int32_t* width, int32_t* height) const;
    // Region actually resolved; (0, 0) when nothing can be resolved.
    void GetResolveSize(int32_t* width, int32_t* height) const;
    int32_t GetResolveYOffset() const;
};

enum : int32_t
{
    ZEB_LOAD_DONT_CARE = 0,
    ZEB_LOAD_LOAD = 1,
    ZEB_LOAD_CLEAR = 2,
    ZEB_STORE_DONT_CARE = 0,
    ZEB_STORE_STORE = 1,
    ZEB_RENDER_TARGET_IMPLICIT_MULTISAMPLE = 1,
};

class CZebGraphicsRenderTarget : public CNvRefCountedObjBase
{
public:
    static CZebGraphicsRenderTarget* Create(const SZebColorAttachment& attachment,
                                            CZebRenderBuffer* depthStencil, int32_t option);
    static CZebGraphicsRenderTarget* CreateFromDesc(const std::vector<SZebColorAttachment>& attachments,
                                                    CZebRenderBuffer* depthStencil, int32_t option);

    bool IsCompatible(const SZebRenderTargetFormat& format) const;
    // (-1, -1) with a warning when the attachments disagree.
    void GetTargetSize(int32_t* width, int32_t* height) const;
    void CheckSampleCounts(int32_t sampleCount) const;

    std::vector<SZebColorAttachment> colorAttachments;
    int32_t colorLoadAction = ZEB_LOAD_DONT_CARE;
    float clearColor[4] = {0, 0, 0, 0};
    int32_t colorStoreAction = ZEB_STORE_STORE;
    CZebRenderBuffer* depthStencil = nullptr;
    int32_t depthLoadAction = ZEB_LOAD_CLEAR;
    float depthClearValue = 1.0f;
    int32_t depthStoreAction = ZEB_STORE_STORE;
    int32_t stencilLoadAction = ZEB_LOAD_CLEAR;
    int32_t stencilClearValue = 0;
    int32_t stencilStoreAction = ZEB_STORE_STORE;
    int32_t option = 0;

protected:
    CZebGraphicsRenderTarget() = default;
    ~CZebGraphicsRenderTarget() override;
};
