#pragma once
// The single road by which the engine renders one video effect on a set of frames and moves single
// frames between host memory and the GPU. The render functions bring every input to what the effect
// takes (the output's geometry where its flags ask for it, its memory location, a pixel format it
// accepts), then run it; the transfers use the thread's copiers. Everything runs on the thread of
// the effect's resource manager and takes its tools and allocators from there.

#include "engine/media/frames/nv_video_frame.h"
#include "engine/media/frames/nv_video_resolution.h"

class INvEffectContext;
class INvEffectSettings;
class INvVideoEffect;
class INvVideoEffectResourceManager;

// Most inputs one render takes.
constexpr uint32_t NV_MAX_VIDEO_EFFECT_INPUTS = 32;

// Where a frame's pixels lie and how they are sampled: what frames allocated for one another share.
struct SNvFrameGeometry
{
    SNvImagePosition position = {0, 0, 0, 0};
    SNvRational pixelAspectRatio = {1, 1};
    SNvRational proxyScale = {1, 1};
    int32_t rotation = 0;
};

// The geometry a frame has.
SNvFrameGeometry NvFrameGeometryOf(INvVideoFrame* frame);
// Whether two geometries place and sample pixels alike (ratios compared by value).
bool NvIsSameFrameGeometry(const SNvFrameGeometry& a, const SNvFrameGeometry& b);

// Frame property (bool): every pixel of the GPU frame has full alpha. The upload sets it on the
// frame it fills from a YUV picture (YUV carries no alpha) and rendering into an existing frame
// clears it, so it is only ever true while the frame holds that upload (or the output of an effect
// that keeps its opaque input's alpha, drawn from it); a compositor may skip what
// such a frame hides.
constexpr const char NV_FRAME_PROPERTY_OPAQUE[] = "opaque-pixels";
// Frame property (int64): every pixel of the 8-bit RGBA GPU frame holds this one colour, R | G << 8
// | B << 16 | A << 24 as stored; negative or absent when not known. Set by the maker that looked at
// every pixel; rendering or uploading into the frame takes it back. A compositor clears to it
// instead of drawing the frame as its lowest layer.
constexpr const char NV_FRAME_PROPERTY_SOLID_RGBA8[] = "solid-rgba8";
// Frame property (four ints): every pixel of the GPU frame outside this rectangle (x, y from the
// top-left corner of the picture as shown, width, height, in the frame's pixels) is fully
// transparent black. Set by the drawing that cleared the frame and placed a picture in it; taken
// back when anything else renders or uploads into the frame. A compositor blending the frame over
// others in a mode that leaves the backdrop under a transparent pixel need draw only this part.
constexpr const char NV_FRAME_PROPERTY_CONTENT_RECT[] = "content-rect";
// The rectangle that property says (an empty one when nothing was placed), or false when it is
// not said or does not lie within the frame's picture.
bool NvFrameContentRect(INvVideoFrame* frame, int32_t rect[4]);
// Says the rectangle; a null rect takes the property back.
void NvSetFrameContentRect(INvVideoFrame* frame, const int32_t* rect);
// Frame properties (four ints, and an int64 colour R | G << 8 | B << 16 | A << 24 as stored): every
// pixel of the RGBA GPU frame (8-bit or half float) outside this rectangle (x, y from the top-left
// corner of the picture as shown, width, height, in the frame's pixels) holds that one colour. Set
// by the compositor that cleared its output to one colour and drew into it only pictures that lie
// within the rectangle; taken back when anything else renders into the frame. A reader that turns
// the frame into other samples need convert only the rectangle.
constexpr const char NV_FRAME_PROPERTY_SURROUND_RECT[] = "surround-rect";
constexpr const char NV_FRAME_PROPERTY_SURROUND_RGBA8[] = "surround-rgba8";
// The rectangle and colour those properties say, or false when they are not said or the rectangle
// does not lie within the frame's picture.
bool NvFrameSurround(INvVideoFrame* frame, int32_t rect[4], uint8_t rgba[4]);
// Says them; a null rect takes them back.
void NvSetFrameSurround(INvVideoFrame* frame, const int32_t* rect, const uint8_t* rgba);
// The frame's one colour as that property says, or false.
bool NvSolidRgba8Colour(INvVideoFrame* frame, uint8_t rgba[4]);
// Looks at every pixel of an 8-bit RGBA GPU frame (a read-back of the whole texture, on the
// thread's current context) and sets the property when they are all one colour.
bool NvMarkSolidRgba8Frame(INvVideoFrame* frame);

// Renders into a new frame from the thread's allocators, handed out in *out. An effect that would
// pass an input through unchanged hands out that input itself. A failed render releases the output
// and returns the effect's code. inputs may be null only when count is 0.
NvResult NvRenderVideoEffect(INvVideoEffect* effect, INvVideoFrame** inputs, uint32_t count,
                             INvEffectSettings* settings, INvEffectContext* context, int32_t renderFlags,
                             const SNvVideoResolution* outputResolution, INvVideoFrame** out);
// The same into the caller's frame; a pass-through copies the input into it. Returns the effect's
// result.
NvResult NvRenderVideoEffectToFrame(INvVideoEffect* effect, INvVideoFrame** inputs, uint32_t count,
                                    INvEffectSettings* settings, INvEffectContext* context,
                                    int32_t renderFlags, const SNvVideoResolution* outputResolution,
                                    INvVideoFrame* output);

// A new GPU frame (half-float when the frame's "upload-to-gpu-half-float" says so) holding the host
// frame.
NvResult NvUploadVideoFrameToGpu(INvVideoFrame* frame, INvVideoEffectResourceManager* manager,
                                 INvVideoFrame** out);
// A new GPU RGBA8 frame holding the 8-bit planar 4:2:0 SDR host frame with its colour mapped by
// `transform` in the same pass (see CNvHostGPUCopier::UploadTransformed).
NvResult NvUploadVideoFrameToGpuTransformed(INvVideoFrame* frame, INvVideoEffectResourceManager* manager,
                                            const float transform[12], INvVideoFrame** out);
// An effect that, at some settings, only maps each pixel's colour by one affine transform: on an
// opaque 8-bit picture its output is the input's RGB (each channel within 0 … 1) times a 3 × 3
// matrix plus an offset, the alpha kept. Such an effect over a decoded picture nothing has drawn
// yet is drawn by that picture's upload (one pass instead of two).
class INvColourTransformEffect
{
public:
    // The transform at these settings: transform[0..8] the column-major matrix, transform[9..11] the
    // offset; false when the effect is no such transform at these settings.
    virtual bool ColourTransform(INvEffectSettings* settings, float transform[12]) = 0;

protected:
    ~INvColourTransformEffect() = default;
};

// An effect that, at some settings, may leave its drawing to whoever first needs its output's
// pixels: it then hands out a frame of the output's place that draws itself when its texture is
// first asked for (exactly as the effect would have drawn the output), and that a receiver which
// knows its kind may draw otherwise (a compositor draws a placed picture straight into its
// composite).
class INvDrawOnUseEffect
{
public:
    // A frame drawn on use instead of rendering into output (the allocated output it will draw
    // into), or false when the effect renders now at these settings.
    virtual bool DrawOnUse(INvVideoFrame** inputs, uint32_t count, INvVideoFrame* output,
                           INvEffectSettings* settings, INvVideoFrame** out) = 0;

protected:
    ~INvDrawOnUseEffect() = default;
};

// The colour looks' step through Y'U'V' (BT.709 weights) as one transform of INvColourTransformEffect
// form: the luma and the chroma times scale[0..2], then plus shift[0..2], back to RGB.
void NvLumaChromaTransform(const double scale[3], const double shift[3], float transform[12]);

// Uploads into an existing GPU frame; the frame's "sdr-to-hdr-rgb-gain" applies only into a
// half-float target.
NvResult NvUploadVideoFrameToGpuWithHdrGain(INvVideoFrame* source, INvVideoEffectResourceManager* manager,
                                            INvVideoFrame* target);
// A new host frame of pixelFormat holding the GPU frame. Formats the GPU copier cannot write are
// reached through YUV420P and the host copier. hdrInfo: two floats (mastering peak luminance,
// maximum content light level) or null.
NvResult NvDownloadVideoFrameToHost(INvVideoFrame* frame, INvVideoEffectResourceManager* manager,
                                    int32_t pixelFormat, int32_t yuvColorMatrix, int32_t colorTransfer,
                                    const float* hdrInfo, INvVideoFrame** out);
NvResult NvDownloadVideoFrameToHostSimple(INvVideoFrame* frame, INvVideoEffectResourceManager* manager,
                                          int32_t pixelFormat, INvVideoFrame** out);

void NvSetYuvColorMatrix(INvVideoFrame* frame, int32_t value);

// Effects of outside GPU libraries the pipeline singles out by name (byte-exact).
bool NvIsExternalGpuEffectName(const CNvByteArray& name);
