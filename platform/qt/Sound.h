// The program's two wave sounds, played from its own resources without waiting for them to end.
//
// Sounds are looked up by name, letter case ignored: "error" and "success". A machine without a
// sound device plays nothing and the call returns at once. Use on the UI thread only.
#pragma once

#include <string>
#include <string_view>

// Plays the wave resource Name asynchronously; an unknown name plays nothing. Whether the name
// was known.
bool PlayWaveResource(std::string_view Name);
// The error and the success sound.
void PlayErrorSound();
void PlaySuccessSound();

// The resource path of a sound name (":/sounds/ERROR.wav", ...); empty for an unknown name.
std::string WaveResourcePath(std::string_view Name);

// While muted, PlayWaveResource plays nothing (it still reports and counts); tests mute the
// output. Not muted by default.
void SetSoundMuted(bool Muted);
bool SoundMuted();

// Called with the lower-cased name of every sound that PlayWaveResource is asked to play, muted
// or not; nullptr for none.
using TSoundObserver = void (*)(std::string_view Name);
void SetSoundObserver(TSoundObserver Observer);
