#pragma once
// Pictures for effects as render textures of the calling thread's current render context: still
// images (stickers, LUT pictures, storyboard layers), host video frames, a colour frame with a
// separate alpha frame combined into one premultiplied texture; waiting for a GPU frame's pending
// rendering; and the blend state of the engine's simple layer blend modes. Everything runs on the
// thread whose render context is current and takes the copier and the common pipelines from that
// thread's effect resource manager. Textures are handed out with one reference; null means failure.

#include "engine/foundation/nv_types.h"

#include <cstdint>

class CZebContext;
class CZebTexture;
class INvVideoEffectResourceManager;
class INvVideoFrame;
class QImage;
struct SZebBlendState;

// Grayscale8 and Alpha8 images go up as one-channel L8 textures where the context has them; every
// other picture becomes RGBA8 through the host/GPU copier.
CZebTexture* NvUploadQImageToTexture(const QImage& image, INvVideoEffectResourceManager* manager);
CZebTexture* NvUploadQImageToTextureThunk(const QImage& image, INvVideoEffectResourceManager* manager);
// 8-bit gray pixels (not copied, only read during the call) into an RGBA8 texture through the copier.
CZebTexture* NvUploadGrayImageToTexture(const uint8_t* pixels, int32_t pitch, int32_t width, int32_t height,
                                        int32_t usage, CZebContext* context,
                                        INvVideoEffectResourceManager* manager);

// Decodes the image upright and uploads it. With both requested sides positive the picture is
// decoded to cover that size, otherwise at its own size. The size is read from the file first and
// the decode never exceeds the context's largest texture side: a bigger picture is decoded reduced
// to fit it, aspect kept. A file that cannot be read logs "Failed to load image file " + path.
CZebTexture* NvLoadImageFileTexture(const CNvString& path, int32_t requestedWidth, int32_t requestedHeight,
                                    INvVideoEffectResourceManager* manager);
// The same at the picture's own size (within the largest texture side).
CZebTexture* NvLoadLutImageTexture(const CNvString& path, INvVideoEffectResourceManager* manager);

// A host frame as a texture: GRAY8 as L8 where the context has it, otherwise RGBA8, or RGBA16F when
// the frame's "upload-to-gpu-half-float" is true.
CZebTexture* NvUploadVideoFrameToTexture(INvVideoFrame* frame, INvVideoEffectResourceManager* manager);
// Colour and alpha host frames of the same size and rotation as one premultiplied RGBA texture (the
// alpha frame's luma is the alpha); RGBA16F when the colour frame asks for half floats.
CZebTexture* NvUploadVideoFrameWithAlphaToTexture(INvVideoFrame* colour, INvVideoFrame* alpha,
                                                  INvVideoEffectResourceManager* manager);

// Blocks until the GPU work that produced a GPU frame's texture is done; nothing for host frames.
void NvWaitVideoFrameSync(INvVideoFrame* frame);

// Premultiplied source over destination, changed per mode: 1 normal, 2 multiply, 3 subtract,
// 4 screen, 5 add, 6 exclusion; any other mode disables blending.
void NvBlendStateForBlendMode(int32_t mode, SZebBlendState* out);
