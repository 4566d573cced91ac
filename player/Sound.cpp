// Sound of a section: extraction to the temporary WAV file and the media
// device. The media device stand-in is not built yet, so the section opening
// plays every section without sound (SoundPlaybackAvailable is false); the
// calls stay where the section opening and the commands make them.
#include "player/Unit1.h"

bool SoundPlaybackAvailable() { return false; }

int32_t TPlayForm::ExtractSound(const String& /*path*/, TStream* /*stream*/,
                                int32_t /*soundType*/) {
    return -1;
}

bool TPlayForm::OpenSoundDevice(const String& /*path*/) { return false; }

int32_t TPlayForm::PlaySoundFrom(int32_t /*ms*/) { return 1; }

void TPlayForm::StopSound() {}

void TPlayForm::CloseSoundDevice(bool /*wait*/) {}
