#pragma once

// Speech through the espeak-ng program.

#include <expected>
#include <string>
#include <string_view>

#include "audio.hpp"

namespace vantrel::standin {

// The espeak-ng voice for a request language: a code ("zh", "en-GB", "pt-br") or an English
// language name ("Chinese"); "en" for anything unknown or empty.
std::string espeak_voice_for(std::string_view language);

// Runs `espeak-ng -v <voice> --stdout -- <text>` (found on PATH, no shell) and decodes its WAV.
std::expected<Pcm16, std::string> speak(const std::string& text, const std::string& voice);

}  // namespace vantrel::standin
