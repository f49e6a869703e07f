#pragma once
// The second road from image files to QImage: FFmpeg's image decoders, for pictures the GUI
// toolkit refuses (RLE-compressed TGA, which its TGA reader does not know, and formats it has no
// reader for). Only FFmpeg's image demuxers are used: a file FFmpeg knows as anything else (a video,
// a text it would render) is not an image here.

#include "engine/foundation/nv_types.h"

#include <QImage>

class QIODevice;

// Decodes the first picture of the device's content (read from its start) into a QImage: ARGB32
// when the picture has alpha, RGB32 otherwise. nameHint is a file name or path whose extension
// names formats that the content cannot show (TGA has no signature); empty for content only.
// format receives FFmpeg's name for the decoder ("targa", "png"); may be null. A null image on
// any failure.
QImage NvDecodeImageWithFFmpeg(QIODevice* device, const CNvString& nameHint, CNvByteArray* format = nullptr);
