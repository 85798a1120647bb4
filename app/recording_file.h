// SPDX-License-Identifier: MIT
#pragma once
// Recordings in files, as Save... writes them and Load... reads them: a whole file in one byte
// array and its format.
#include <cstdint>
#include <string>
#include <vector>

#include "recording.h"

namespace tonvale {

// The fixed text of a file that Load... refuses; the file's name and the reader's reason follow
// it on lines of their own.
inline constexpr const char* RefusedFileText = "Unrecognized PCM wav file";

// Reads FileName whole into Data and its format into Format. A PCM WAV file reads as LoadWave
// reads it; the reader's other files too (extensible, float, a recorder's pipe output), and the
// encoded types tonvale-cli plays (FLAC in its own bits; Ogg Vorbis, Ogg Opus and MP3 as 16-bit).
// A file that is none raises EAudioError(0, RefusedFileText + "\n" + name + "\n" + reason); one
// that cannot be opened or read raises the file layer's error. Nothing is handed back on failure.
void ReadRecordingFile(const std::string& FileName, TStoredFormat& Format, std::vector<uint8_t>& Data);

// Writes Data in Format as FileName, of the type its extension names (soundfile/sound_type.h):
// PCM WAV through SaveWave, float WAV, FLAC, Ogg Opus, ... through the sound-file layer; the old
// file is replaced only once every byte is on the disk. A type that cannot hold Format raises
// the layer's error before any file is touched.
void WriteRecordingFile(const std::string& FileName, const TStoredFormat& Format, const std::vector<uint8_t>& Data);

}  // namespace tonvale
