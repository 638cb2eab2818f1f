#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "core/embedded.hpp"

namespace vantrel::shell {

struct WindowConfig {
  std::string_view label = "main";
  std::string_view title = "VANTREL-TTS 通用语音合成工具";
  std::string_view entry = "index.html";
  int width = 1360;
  int height = 860;
  int min_width = 1024;
  int min_height = 680;
  bool center = true;
  bool decorations = false;
  bool resizable = true;
};

// The compiled-in description of the application that the shell needs to open its window.
struct AppContext {
  std::string_view product_name = "VANTREL-TTS";
  std::string_view version = "1.0.2610+12";
  std::string_view identifier = "com.vantrel.tts";
  std::string_view package_name = "vantrel-tts";
  std::string_view description =
      "VANTREL-TTS 通用语音合成工具（本地 TTS 桌面 GUI，推理由 audio.cpp 原生运行时承担）";
  WindowConfig window;
  // The window's icon, in the sizes the page links: PNG files of the embedded front end.
  std::array<std::string_view, 3> icons = {"/icons/32x32.png", "/icons/128x128.png",
                                           "/icons/128x128@2x.png"};
  // Fixed local-file scope: the app's cache and data folders, its resource folder, the home folder.
  std::vector<std::filesystem::path> fixed_scope;
  EmbeddedTable assets;
};

AppContext generate_context();

}  // namespace vantrel::shell
