/*
 * Defines two gain parameters, both defaulting to 1.0 within 0..8.
 */
#include "engine/audio/nv_audio_volume.h"

void CNvAudioVolumeDesc::DefineParams()
{
    DefineFloatParam(100, 1.0, 0.0, 8.0);
    DefineFloatParam(200, 1.0, 0.0, 8.0);
}
