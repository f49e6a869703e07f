#pragma once
// "gpu_positioner": puts one clip picture on the timeline canvas. The picture is cut by its shape
// mask, animated by up to two pre storyboards, fitted into the output (pan and scan, aspect fit,
// stretch), moved, scaled, rotated and faded with a one-pixel feathered rim, optionally clipped to
// a rectangle or wrapped (mirrored or repeated) over the whole output, animated by up to two post
// storyboards and laid over a background: a solid colour, a blurred copy of the clip (optionally
// turning with it) or an image drawn by a storyboard description.
//
// Sub-effects come by name from whoever created the instance: "fast blur", "gpu_resizer",
// "gpu_compositor", "storyboard", "storyboard3d", "shape mask". The context made by the descriptor
// holds the storyboard contexts of the animation slots and the probed background image size.

#include "engine/effects/nv_base_effect_descriptor.h"
#include "engine/effects/nv_base_video_effect.h"
#include "engine/effects/nv_effect_context.h"
#include "engine/effects/nv_plane_texture_ring.h"
#include "engine/effects/nv_render_video_effect.h"
#include "engine/foundation/nv_panorama_view.h" // CNvMatrix4x4

#include <map>
#include <vector>

class CZebBuffer;
class CZebContext;
class CZebGraphicsPipelineState;
class CZebRenderBuffer;
class CZebSampler;
class CZebTexture;

enum : int32_t
{
    NV_POSITIONER_PARAM_FILL_MODE = 100,
    NV_POSITIONER_PARAM_PAN = 110,
    NV_POSITIONER_PARAM_SCAN = 120,
    NV_POSITIONER_PARAM_SCALE_X = 130,
    NV_POSITIONER_PARAM_SCALE_Y = 200,
    NV_POSITIONER_PARAM_ROTATION = 300,
    NV_POSITIONER_PARAM_ANCHOR_X = 400,
    NV_POSITIONER_PARAM_ANCHOR_Y = 500,
    NV_POSITIONER_PARAM_TRANS_X = 600,
    NV_POSITIONER_PARAM_TRANS_Y = 700,
    NV_POSITIONER_PARAM_OPACITY = 800,
    NV_POSITIONER_PARAM_MULTISAMPLE = 810,
    NV_POSITIONER_PARAM_CLIP_LEFT = 900,
    NV_POSITIONER_PARAM_CLIP_TOP = 1000,
    NV_POSITIONER_PARAM_CLIP_RIGHT = 1100,
    NV_POSITIONER_PARAM_CLIP_BOTTOM = 1200,
    NV_POSITIONER_PARAM_BACKGROUND_MODE = 1300,
    NV_POSITIONER_PARAM_BACKGROUND_COLOR = 1400,
    NV_POSITIONER_PARAM_BACKGROUND_IMAGE = 1410,
    NV_POSITIONER_PARAM_BACKGROUND_IMAGE_PAN = 1420,
    NV_POSITIONER_PARAM_BACKGROUND_BLUR_RADIUS = 1500,
    NV_POSITIONER_PARAM_BACKGROUND_ROTATION = 1510,
    NV_POSITIONER_PARAM_WRAP_MODE = 1600,
    NV_POSITIONER_PARAM_RESOURCE_DIR = 1700,
    NV_POSITIONER_PARAM_PACKAGE_EFFECT_IN = 2600,
    NV_POSITIONER_PARAM_PACKAGE_EFFECT_OUT = 2700,
    NV_POSITIONER_PARAM_PACKAGE2_EFFECT_IN = 3600,
    NV_POSITIONER_PARAM_PACKAGE2_EFFECT_OUT = 3700,
    NV_POSITIONER_PARAM_MASK_REGION_INFO = 3800,
    NV_POSITIONER_PARAM_MASK_FEATHER_WIDTH = 3900,
    NV_POSITIONER_PARAM_MASK_INVERSE_REGION = 4000,
    NV_POSITIONER_PARAM_MASK_COORDINATE_SYSTEM = 4100,
};

enum : int32_t
{
    NV_POSITIONER_FILL_NONE = -1,
    NV_POSITIONER_FILL_PAN_AND_SCAN = 0,
    NV_POSITIONER_FILL_ASPECT_FIT = 1,
    NV_POSITIONER_FILL_STRETCH = 2,
};

// Description file, text and 3D flag ids of an animation slot (1…4).
struct SNvPositionerSlotIds
{
    int32_t file, text, is3D, windowIn, windowOut;
    bool post;
};
const SNvPositionerSlotIds& NvPositionerSlotIds(int32_t slot);

// The slot's window applied to the effect time (current, start, end): true when the slot is active
// at the current time, with *start and *end narrowed to its window.
bool NvPositionerSlotWindow(INvEffectSettings* settings, int32_t slot, int64_t* current, int64_t* start,
                            int64_t* end);

// The animation windows are laid against the clip as it is seen, from its own start; the
// positioner's time counts from the clip's extended start, which a transition before the clip moves
// `leadIn` earlier. A window that starts later than the clip's start (an out-animation) is moved by
// the lead, so that it still ends where the clip ends; a window from the clip's start (an
// in-animation) keeps starting as the clip appears. Called after the settings are filled.
void NvPositionerAlignWindowsToClip(INvEffectSettings* settings, int64_t leadIn);

// The storyboard description of an image background: the image (its folder is the resource
// folder) covering a width × height scene, pushed along its overflowing axis by pan.
CNvString NvPositionerBackgroundImageDescription(const CNvString& fileName, int32_t sceneWidth,
                                                 int32_t sceneHeight, int32_t imageWidth, int32_t imageHeight,
                                                 float pan);

// The smallest uniform scale at which the source rectangle, turned by angle degrees about its
// centre, covers the target rectangle.
double NvRotatedCoverScale(double inWidth, double inHeight, double outWidth, double outHeight, double angle);

class CNvGpuPositionerDesc : public CNvBaseEffectDescriptor
{
public:
    explicit CNvGpuPositionerDesc(const CNvByteArray& name) : CNvBaseEffectDescriptor(name) {}
    bool HasSubEffects() override { return true; }
    void GetSubEffectNames(CNvList<CNvByteArray>* names) override;

protected:
    // GPU frames with settings and a context of their own.
    uint32_t GetEffectFlags() override
    {
        return NV_VIDEO_EFFECT_FLAG_GPU_FRAMES | NV_VIDEO_EFFECT_FLAG_SETTINGS_REQUIRED |
               NV_VIDEO_EFFECT_FLAG_CONTEXT_REQUIRED;
    }
    NvResult MakeEffectContext(CNvBaseEffectContext** context) override;
    void DefineParams() override;
};

class CNvGpuPositionerContext : public CNvBaseEffectContext
{
public:
    explicit CNvGpuPositionerContext(INvEffectDescriptor* descriptor) : CNvBaseEffectContext(descriptor) {}

    struct SSlot
    {
        CNvComPtr<INvEffectContext> context;
        bool is3D = false;
    };
    // Keys 1…4 the animation slots, 5 the background image.
    std::map<int32_t, SSlot> slotContexts;
    CNvString imagePath;
    int32_t imageWidth = -1;
    int32_t imageHeight = -1;

protected:
    ~CNvGpuPositionerContext() override = default;

    void ResetState() override;
    void ReleaseResources() override;
    void ClearCachedResources() override;
};

class CNvGpuPositioner : public CNvBaseGPUVideoEffect, public INvDrawOnUseEffect
{
public:
    CNvGpuPositioner();

    // The fit of a picture into the output: offset (output pixels) and scale.
    struct SFit
    {
        double offsetX = 0, offsetY = 0, scaleX = 1, scaleY = 1;
    };
    // False for a source without extent.
    static bool Fit(INvVideoFrame* source, INvVideoFrame* target, int32_t fillMode, double pan, double scan,
                    SFit* fit);

    // How many multisample render buffers were created since the effect was made (tests).
    int32_t MultisampleBuffersMade() const { return m_multisampleBuffersMade; }
    // How many pictures were drawn straight from the planes of a decoded picture nothing had drawn
    // yet, without its upload (tests).
    int32_t PlaneDraws() const { return m_planeDraws; }

protected:
    ~CNvGpuPositioner() override;

    NvResult InitRenderer() override;
    void DoCleanupRenderer() override;
    NvResult RenderEffect(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                          INvEffectSettings* settings, INvEffectContext* context,
                          int32_t renderFlags) override;
    // At rest over an opaque picture already in the output's place (no move, scale, turn, fade,
    // clip, mask, wrap, animation or drawn background), the placement would copy it texel for texel.
    bool IsPassThroughAtOutput(INvVideoFrame** inputs, uint32_t count, INvEffectSettings* settings,
                               int32_t* inputIndex) override;
    // Half float for a picture placed alone whose colours leave the RGB cube (see the source).
    int32_t ChooseOutputPixelFormat(INvVideoFrame** inputs, uint32_t count,
                                    INvEffectSettings* settings) override;

public:
    struct STransform
    {
        double transX = 0, transY = 0, scaleX = 1, scaleY = 1, anchorX = 0, anchorY = 0, rotation = 0;
        double opacity = 1;
        double clip[4] = {0, 0, 0, 0}; // left, top, right, bottom
    };

    // A decoded picture nothing has drawn yet, placed alone over a transparent clear (no background,
    // wrap, animation or mask, at any move, scale, turn, opacity or clip): the output is that
    // picture carrying its placement, drawn as the positioner would have drawn it when its texture
    // is first asked for, or drawn by a compositor straight into its composite (see
    // NvDrawPlacedPictureOver). False otherwise.
    bool DrawOnUse(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output, INvEffectSettings* settings,
                   INvVideoFrame** out) override;
    // Whether input is a decoded picture nothing has drawn yet that these settings place alone over
    // a transparent clear (what DrawOnUse leaves undrawn).
    bool PlacesUndrawnAlone(INvVideoFrame* input, INvEffectSettings* settings);
    // Draws source placed by fit and t into target: over a transparent clear, stating where its
    // content lies (over = false), or over what target holds (premultiplied over).
    NvResult DrawPlaced(INvVideoFrame* source, INvVideoFrame* target, const SFit& fit, const STransform& t,
                        bool over);
    // After a DrawPlaced over what target held: the rectangle (as a content rectangle says it)
    // outside which that draw left every pixel of target as it was; false when not known.
    bool DrawnRect(INvVideoFrame* target, int32_t rect[4]) const;

private:
    struct SRecord;
    // The fit and the transform the placement of source into target reads from the settings.
    bool Placement(INvVideoFrame* source, INvVideoFrame* target, INvEffectSettings* s, int32_t fillMode,
                   SFit* fit, STransform* t);

    NvResult DrawBackground(const SRecord& r, INvVideoFrame* input, INvVideoFrame* output,
                            INvEffectSettings* s, INvEffectContext* context, CNvComPtr<INvVideoFrame>* separate);
    NvResult DrawForeground(const SRecord& r, INvVideoFrame* input, INvVideoFrame* output,
                            INvEffectSettings* s, INvEffectContext* context, CNvComPtr<INvVideoFrame>* picture);
    void MaskPicture(INvVideoFrame* input, INvEffectSettings* s, CNvComPtr<INvVideoFrame>* picture);
    NvResult Animate(INvVideoFrame* source, INvVideoFrame* target, INvEffectSettings* s,
                     INvEffectContext* context, bool colour, int32_t key);
    NvResult PlacementDraw(INvVideoFrame* source, INvVideoFrame* target, INvEffectSettings* s,
                           int32_t fillMode, bool colourFlag, bool loadFlag);
    NvResult Draw(INvVideoFrame* source, INvVideoFrame* target, const SFit& fit, const STransform& t,
                  bool colourGiven, const float background[4], bool blend, bool multisampleWish);
    NvResult WrapDraw(INvVideoFrame* source, INvVideoFrame* target, INvEffectSettings* s, bool colourFlag);
    NvResult ResizerPass(INvVideoFrame* source, INvVideoFrame* target, int32_t fillMode, double pan,
                         double scan, bool colourGiven, const float colour[4]);
    NvResult MakeLike(INvVideoFrame* like, int32_t format, CNvComPtr<INvVideoFrame>* out);
    CNvComPtr<INvVideoEffect> SubEffect(const char* name);
    CZebGraphicsPipelineState* Pipeline(uint32_t flags);
    CZebGraphicsPipelineState* CopyPipeline(bool halfFloat);
    bool MultisampleCopy(CZebTexture* source, CZebRenderBuffer* buffer, bool halfFloat);
    // The host picture's luma plane and its chroma samples (U and V side by side) up into the next
    // set of plane textures.
    bool UploadPlanes(INvVideoFrame* host, CZebTexture* planes[2]);
    // Planar U and V rows side by side in the scratch buffer.
    const uint8_t* InterleaveChroma(const SNvVideoFramePlanes& source, int32_t cw, int32_t ch);

    uint16_t m_indexList[42];
    CZebBuffer* m_vertices = nullptr;
    CZebBuffer* m_indices = nullptr;
    CZebBuffer* m_uniforms = nullptr;
    CZebBuffer* m_quadVertices = nullptr;
    CZebBuffer* m_quadUniforms = nullptr;
    CZebSampler* m_samplers[4] = {};
    std::map<uint32_t, CZebGraphicsPipelineState*> m_pipelines;
    std::map<uint32_t, CZebGraphicsPipelineState*> m_copyPipelines;
    bool m_repeatCapable = false;
    bool m_multisampleCapable = false;
    int32_t m_sampleCount = 8;
    CZebRenderBuffer* m_multisampleBuffer = nullptr;
    int32_t m_multisampleBuffersMade = 0;
    // Where the last Draw placed its picture in the target it cleared (x, y from the top-left, width,
    // height, in the target's pixels); not valid when it drew over what the target held.
    CZebTexture* m_placedTarget = nullptr;
    int32_t m_placedRect[4] = {0, 0, 0, 0};
    // The target the last Draw drew over what it held, within m_placedRect (null when not known).
    CZebTexture* m_drawnTarget = nullptr;
    // Plane textures of pictures drawn from their planes: luma (R8) and chroma (RG8: U and V).
    CNvPlaneTextureRing m_planeSets{3};
    CZebBuffer* m_yuvUniforms = nullptr;
    std::vector<uint8_t> m_chromaScratch;
    int32_t m_planeDraws = 0;
};

// Whether frame is a positioner's placement of a decoded picture, still undrawn (see DrawOnUse).
bool NvIsPendingPlacedPicture(INvVideoFrame* frame);
// Draws such a placement over what target holds (premultiplied over, the picture's opacity times
// `opacity`), on the thread that made it, without drawing the frame's own texture; false (nothing
// drawn) when frame is no such placement or the draw fails. With `stated`, *stated says whether rect
// got the rectangle outside which the draw left target as it was.
bool NvDrawPlacedPictureOver(INvVideoFrame* frame, INvVideoFrame* target, float opacity,
                             int32_t rect[4] = nullptr, bool* stated = nullptr);
// How many placed pictures compositors of this process drew straight into their composite (tests).
uint64_t NvPlacedPicturesDrawnOver();

// Placements into half floats of decoded pictures whose colours leave the RGB cube (see
// CNvGpuPositioner::ChooseOutputPixelFormat), process-wide: how many were chosen so far, and a
// switch (on by default) with which a measurement of the 8-bit placement turns them off.
uint64_t NvHalfFloatPlacementCount();
void NvSetHalfFloatPlacementAllowed(bool allowed);

// How many pictures positioners of this process drew straight from the planes of a decoded picture
// nothing had drawn yet (tests).
uint64_t NvPlanePlacedPictureCount();

NvResult NvCreateGpuPositionerDescriptor(const CNvByteArray& name, INvEffectDescriptor** descriptor);
NvResult NvCreateGpuPositioner(const CNvByteArray& name, INvVideoEffectResourceManager* manager,
                               uint8_t managerFlag, INvVideoEffect** effect);
