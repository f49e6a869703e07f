#pragma once
// A decoded YUV picture handed to the graph as a GPU RGBA8 frame before anything is drawn for it:
// the frame keeps the host picture (its planes and colour description) and an opacity level, and
// draws its RGBA texture only when something asks for the texture, exactly as the upload and the
// fitting at that level would have drawn it. The compositor converts such a picture while it
// blends it (it samples the host planes itself), so a picture that is only composited costs no
// pass of its own.
//
// The conversion runs on the thread whose render context made the frame; asked for its texture
// on another thread before that, the frame gives none. Hand such frames on only after asking.

#include "engine/foundation/nv_com_ptr.h"
#include "engine/media/frames/nv_base_video_frame.h"

#include <mutex>

class CZebContext;
class INvVideoEffectResourceManager;

class CNvDeferredUploadFrame : public CNvBaseVideoFrame
{
public:
    CNvDeferredUploadFrame(INvVideoFrame* host, INvVideoEffectResourceManager* manager, float level);

    NvResult GetPlanes(SNvVideoFramePlanes* out) override;
    // Draws the picture on first use (see above); null when that fails.
    CZebTexture* GetTexture() override;

    // The host picture while nothing has been drawn (no reference added), else null; null too for a
    // picture that carries a colour transform: its planes alone are not what it shows.
    INvVideoFrame* PendingHostFrame();
    // The host picture while nothing has been drawn, with a reference of the caller's own (a
    // receiver on another thread that makes the picture from the planes itself holds them whatever
    // the maker's thread does meanwhile), and in *transformed whether the picture carries a colour
    // transform (copied into transform): such a receiver applies it itself. Either may be null.
    CNvComPtr<INvVideoFrame> HoldUndrawnPlanes(float transform[12], bool* transformed);
    // The opacity the picture carries: its colour and alpha are times this.
    float Level() const { return m_level; }
    // Observer for tests: how many times the picture was drawn into its own texture (0 or 1).
    int32_t ConversionCount() const { return m_conversions; }
    // Whether nothing has been drawn for the picture yet (its texture is drawn when first asked for).
    bool IsUndrawn();
    // Whether the picture carries a colour transform its upload applies.
    bool HasColourTransform() const { return m_transformed; }
    // Whether some pixel of the picture's planes maps outside the RGB cube by more than a code
    // value (limited to 0 … 1 an 8-bit texture loses it); measured on first use, then kept. False
    // once the picture is drawn, or for planes it cannot read.
    bool LeavesRgbCube();
    // The render context of the thread that made the frame, and the manager its upload draws with
    // (null once drawn).
    CZebContext* MakerContext() const { return m_context; }
    INvVideoEffectResourceManager* Manager();

protected:
    ~CNvDeferredUploadFrame() override;

private:
    friend NvResult NvCreateColourTransformedFrame(INvVideoFrame*, const float*, INvVideoFrame**);
    bool Convert();

    std::mutex m_convertLock;
    CNvComPtr<INvVideoFrame> m_host;
    CNvComPtr<INvVideoEffectResourceManager> m_manager;
    CZebContext* m_context = nullptr;
    CNvComPtr<INvVideoFrame> m_converted;
    const float m_level;
    // A colour transform drawn with the upload (see NvCreateColourTransformedFrame).
    bool m_transformed = false;
    float m_transform[12] = {};
    int32_t m_conversions = 0;
    bool m_failed = false;
    // LeavesRgbCube's answer: -1 not measured yet.
    int8_t m_leavesCube = -1;
};

// A frame other than a deferred upload whose texture is drawn when first asked for, on the thread
// that made it (a decoded picture placed by an effect that left the placing to whoever needs the
// pixels). Like a deferred upload it is drawn before it leaves that thread.
class CNvDrawnOnUseFrame : public CNvBaseVideoFrame
{
public:
    // Whether nothing has been drawn for the frame yet.
    virtual bool IsUndrawn() = 0;

protected:
    ~CNvDrawnOnUseFrame() override = default;
};

// Whether a host picture in 8-bit YUV 4:2:0 (planar or NV12) has a pixel whose colour, converted
// as the upload converts it (its own matrix and range, chroma sample i / 2 serving pixel i), lies
// outside 0 … 1 in R, G or B by more than one code value. False for other formats.
bool NvYuv420LeavesRgbCube(INvVideoFrame* host);

// Whether frame's texture is still to be drawn when first asked for (a deferred upload nothing has
// drawn, or an undrawn frame drawn on use): such a frame is drawn on this thread before it leaves it.
bool NvIsDrawnOnFirstUse(INvVideoFrame* frame);

// Whether a host frame can travel deferred on this thread: an SDR picture in 8-bit YUV 4:2:0
// (planar or NV12) or 10-bit planar YUV 4:2:0, not marked for a half-float upload, with a current
// render context that offers the plane textures the compositor samples.
bool NvCanDeferUpload(INvVideoFrame* host);
// A deferred frame of the host picture at that level (0..1] on the calling thread; null (and a
// failure code) when it cannot travel deferred.
NvResult NvCreateDeferredUploadFrame(INvVideoFrame* host, INvVideoEffectResourceManager* manager, float level,
                                     INvVideoFrame** out);
// What an undrawn picture of the host's planes shows, drawn on the calling thread's render context:
// uploaded (through the colour transform when one is given, full opacity only), and fitted at the
// level when it is below 1. Null when that fails.
CNvComPtr<INvVideoFrame> NvDrawUndrawnPicture(INvVideoFrame* host, INvVideoEffectResourceManager* manager,
                                              float level, const float* transform);
// The deferred frame behind frame when nothing has been drawn for it yet, else null.
CNvDeferredUploadFrame* NvPendingDeferredFrame(INvVideoFrame* frame);
// A new deferred frame that shows frame's picture with its colour mapped by `transform` (the
// upload's RGB, limited to 0 … 1, times the column-major 3 × 3 matrix transform[0..8] plus the
// offset transform[9..11]): drawn, it is what drawing that colour transform over the uploaded
// picture makes, in one pass instead of two. Only for a picture nothing has drawn yet, at full
// opacity, without a transform of its own, from 8-bit planar 4:2:0 planes, on the thread that made
// it; NV_E_INVALID_ARGUMENT otherwise (the caller draws the transform itself).
NvResult NvCreateColourTransformedFrame(INvVideoFrame* frame, const float transform[12], INvVideoFrame** out);
