// Sound extraction helpers shared with the tests.
#pragma once

#include <cstdint>
#include <cstdio>

// Sizes of the working buffers of one extraction.
inline constexpr int32_t kStoredCopyBuffer = 10000;
inline constexpr int32_t kChunkReadBuffer = 100000;
inline constexpr int32_t kChunkInflateBuffer = 125000;
inline constexpr int32_t kPcmPiece = 1048576;

// Results of TPlayForm::ExtractSound.
inline constexpr int32_t kSoundFileReady = 1;    // written now, or this run's file still there
inline constexpr int32_t kSoundFileEmpty = 0;    // a sound type without a layout: an empty file
inline constexpr int32_t kSoundFileFailed = -1;  // after a message

// Shown when a sound block breaks its limits (lengths, counts, formats).
inline constexpr char kMsgSoundDamaged[] = "声音数据已损坏";
// Shown when a buffer for the decoded sound cannot be had.
inline constexpr char kMsgSoundNoMemory[] = "内存不足";
// Shown when the temporary sound file cannot be written whole (a full disk).
inline constexpr char kMsgSoundWriteFailed[] = "写入临时声音文件失败";

// Writes the 44-byte RIFF/WAVE header of dataLength PCM bytes at the file's
// position; the fields come from the first 16 bytes of the 18-byte format.
// False when the file did not take all 44 bytes.
bool WriteWaveHeader(FILE* file, const uint8_t* pcmFormat, uint32_t dataLength);
