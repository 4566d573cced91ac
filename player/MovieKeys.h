// Fixed constants shared by the player and the movie writer: the overlay-text
// scramble sequence, the password check code and the key text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "player/MovieFormat.h"

// XORed position by position into the 40-byte overlay text.
inline constexpr uint8_t kOverlayScramble[40] = {
    0x9C, 0xD2, 0xC6, 0x57, 0x43, 0xD0, 0x27, 0x5E, 0xB8, 0xC2, 0xDE, 0x5F, 0x56, 0x05,
    0x3C, 0xB4, 0xAE, 0x4E, 0xE7, 0x99, 0x20, 0xDE, 0x0D, 0x69, 0x5C, 0xC0, 0x4D, 0xAF,
    0x9B, 0x16, 0x2F, 0x20, 0x08, 0x34, 0x54, 0x01, 0x3D, 0x4D, 0x4E, 0xD4,
};

inline constexpr int kMaxPasswordLength = 20;
inline constexpr int kKeyTextSize = 21;

// PasswordCode = start + sum(byte[pos] * weight[pos]), wrapping in 32 bits.
inline constexpr int32_t kPasswordCodeStart = 0x70257A15;
inline constexpr int32_t kPasswordWeights[kMaxPasswordLength] = {
    58710183, 56767751, 31200262, 65047367, 86457269, 53251571, 58375928,
    36095834, 10484944, 79694987, 37690645, 52710187, 40427877, 53610346,
    33664665, 32248647, 74701454, 23277775, 60531493, 10364164,
};

// Check code of a zero-filled 21-byte password buffer, up to its first zero
// byte (at most 20 bytes take part).
inline int32_t PasswordCode(const char buf[kKeyTextSize]) {
    uint32_t sum = static_cast<uint32_t>(kPasswordCodeStart);
    for (int i = 0; i < kMaxPasswordLength && buf[i] != 0; ++i)
        sum += static_cast<uint32_t>(static_cast<uint8_t>(buf[i])) *
               static_cast<uint32_t>(kPasswordWeights[i]);
    return static_cast<int32_t>(sum);
}

// The 21-byte key text: mode 1 the "%d" text of keyNumber, mode 2 the
// password (at most 20 bytes), any other mode all zeros.
inline void MakeKeyText(int keyMode, int32_t keyNumber, const char* password,
                        char out[kKeyTextSize]) {
    std::memset(out, 0, kKeyTextSize);
    if (keyMode == kKeyModeNumber) {
        std::snprintf(out, kKeyTextSize, "%d", static_cast<int>(keyNumber));
    } else if (keyMode == kKeyModePassword && password != nullptr) {
        for (int i = 0; i < kMaxPasswordLength && password[i] != 0; ++i) out[i] = password[i];
    }
}
