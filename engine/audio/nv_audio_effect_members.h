#pragma once
// The built-in audio effects: installs their one table into the audio effect registry so that
// they can be created by internal name. Called by whoever starts the engine (and by tests) before
// audio effects are created; calling it again changes nothing.

void NvRegisterBuiltinAudioEffects();
