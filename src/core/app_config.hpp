/*
 * Defines the user settings record with its defaults and the enums it uses, plus the JSON mapping
 * that gives each enum value its text and binds each settings key to a member. The Record table
 * lists the 38 keys in member order, each marked as required, optional or defaulted for reading.
 * The functions declared here convert between AppConfig and compact text, pretty text or
 * json::Value.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_fwd.hpp"
#include "core/json_record.hpp"
#include "core/json_tree.hpp"

namespace vantrel {

// Numeric precision class of a model package's weights.
enum class Quant { F16, Q8, F32 };
// Each enum here has an Enum specialisation below whose names array holds one text per enumerator,
// in declaration order.
enum class VoiceMode { Preset, Reference, Design };
enum class AudioFormat { Wav, Mp3, Flac };
enum class Backend { Auto, Cuda, Vulkan, Metal, Hip, Cpu };
enum class DownloadSource { Auto, Modelscope, Hf, Community };

struct WindowSize {
  std::uint32_t width = 1360;
  std::uint32_t height = 860;
};

// The user's settings; member initialisers are the defaults.
struct AppConfig {
  std::string theme = "dark";
  std::string locale = "zh-CN";
  std::string windowTitle = "VANTREL-TTS 通用语音合成工具";
  std::string family = "qwen3_tts";
  std::string modelId = "qwen3-tts-1_7b-customvoice-16";
  Quant quant = Quant::F16;
  std::string language = "zh";
  VoiceMode voiceMode = VoiceMode::Preset;
  // Read and written with the FiniteF32 codec in the field table.
  float speed = 1.0f;
  bool streaming = true;
  std::uint32_t candidates = 1;
  std::uint32_t segmentMaxChars = 300;
  std::uint32_t segmentSilenceMs = 300;
  std::uint32_t timeoutSec = 120;
  // outputDir and modelsDir are the only optional entries of the table.
  std::optional<std::string> outputDir;
  AudioFormat format = AudioFormat::Wav;
  std::uint32_t sampleRate = 0;
  std::uint32_t mp3Bitrate = 192;
  Backend backend = Backend::Auto;
  std::int32_t deviceIndex = 0;
  std::uint32_t threads = 0;
  // serverPort, autoStartServer and githubMirror are the table's defaulted entries.
  std::uint16_t serverPort = 0;
  bool autoStartServer = true;
  std::uint32_t maxLoadedModels = 1;
  // 600000 ms is 10 minutes.
  std::uint64_t idleUnloadMs = 600000;
  std::uint64_t minFreeMemoryMb = 1024;
  // 300000 ms is 5 minutes.
  std::uint64_t busyTimeoutMs = 300000;
  std::uint64_t vramBudgetMb = 0;
  bool unloadAfterGenerate = false;
  DownloadSource downloadSource = DownloadSource::Auto;
  std::uint32_t downloadConcurrency = 3;
  std::optional<std::string> modelsDir;
  std::string githubMirror;
  bool showAdvanced = false;
  // Starts as an empty JSON object.
  json::Value advanced = json::Value::object();
  bool sidePanelCollapsed = false;
  std::uint32_t sidePanelWidth = 360;
  // A nested record with its own two required keys.
  WindowSize windowSize;
};

// Every default comes from the member initialisers.
inline AppConfig default_app_config() {
  return AppConfig{};
}

// Compact text: the reply body of the configuration commands.
std::string serialize_app_config(const AppConfig& config);
// Pretty text: the settings file.
std::string serialize_app_config_pretty(const AppConfig& config);
// One document; trailing text is refused.
std::expected<AppConfig, json::JsonError> deserialize_app_config(std::string_view text);
// Works like deserialize_app_config, but starts from an already parsed value.
std::expected<AppConfig, json::JsonError> deserialize_app_config_from_value(const json::Value& v);
// The object value of a record (keys in ascending order), for merging a patch.
json::Value app_config_to_value(const AppConfig& config);

// The JSON value of one Quant, taken from its Enum names.
json::Value quant_to_json_value(Quant q);
// Writes the entry "quant" into the object being written.
void serialize_quant_field(json::Writer& w, Quant q);

}  // namespace vantrel

namespace vantrel::json {

// Three names, matching F16, Q8 and F32 in that order.
template <>
struct Enum<Quant> {
  static constexpr std::string_view name = "Quant";
  static constexpr std::array<std::string_view, 3> names{"16", "q8", "f32"};
};

template <>
struct Enum<VoiceMode> {
  static constexpr std::string_view name = "VoiceMode";
  static constexpr std::array<std::string_view, 3> names{"preset", "reference", "design"};
};

template <>
struct Enum<AudioFormat> {
  static constexpr std::string_view name = "AudioFormat";
  static constexpr std::array<std::string_view, 3> names{"wav", "mp3", "flac"};
};

template <>
struct Enum<Backend> {
  static constexpr std::string_view name = "Backend";
  static constexpr std::array<std::string_view, 6> names{"auto",  "cuda", "vulkan",
                                                         "metal", "hip",  "cpu"};
};

template <>
struct Enum<DownloadSource> {
  static constexpr std::string_view name = "DownloadSource";
  // Names in the order Auto, Modelscope, Hf, Community.
  static constexpr std::array<std::string_view, 4> names{"auto", "modelscope", "hf", "community"};
};

template <>
struct Record<WindowSize> {
  static constexpr std::string_view name = "WindowSize";
  static constexpr auto fields = std::tuple{
      required("width", &WindowSize::width),
      required("height", &WindowSize::height),
  };
};

// Binds each of the 38 settings keys to its member, in member order, with keys spelled as the
// members are.
template <>
struct Record<AppConfig> {
  using C = AppConfig;
  static constexpr std::string_view name = "AppConfig";
  // autoStartServer's defaulted entry carries a lambda giving true, the same as the member
  // initialiser.
  static constexpr auto fields = std::tuple{
      required("theme", &C::theme),
      required("locale", &C::locale),
      required("windowTitle", &C::windowTitle),
      required("family", &C::family),
      required("modelId", &C::modelId),
      required("quant", &C::quant),
      required("language", &C::language),
      required("voiceMode", &C::voiceMode),
      required("speed", &C::speed).with_codec<FiniteF32>(),
      required("streaming", &C::streaming),
      required("candidates", &C::candidates),
      required("segmentMaxChars", &C::segmentMaxChars),
      required("segmentSilenceMs", &C::segmentSilenceMs),
      required("timeoutSec", &C::timeoutSec),
      optional("outputDir", &C::outputDir),
      required("format", &C::format),
      required("sampleRate", &C::sampleRate),
      required("mp3Bitrate", &C::mp3Bitrate),
      required("backend", &C::backend),
      required("deviceIndex", &C::deviceIndex),
      required("threads", &C::threads),
      defaulted("serverPort", &C::serverPort),
      defaulted("autoStartServer", &C::autoStartServer, [] { return true; }),
      required("maxLoadedModels", &C::maxLoadedModels),
      required("idleUnloadMs", &C::idleUnloadMs),
      required("minFreeMemoryMb", &C::minFreeMemoryMb),
      required("busyTimeoutMs", &C::busyTimeoutMs),
      required("vramBudgetMb", &C::vramBudgetMb),
      required("unloadAfterGenerate", &C::unloadAfterGenerate),
      required("downloadSource", &C::downloadSource),
      required("downloadConcurrency", &C::downloadConcurrency),
      optional("modelsDir", &C::modelsDir),
      defaulted("githubMirror", &C::githubMirror),
      required("showAdvanced", &C::showAdvanced),
      required("advanced", &C::advanced),
      required("sidePanelCollapsed", &C::sidePanelCollapsed),
      required("sidePanelWidth", &C::sidePanelWidth),
      required("windowSize", &C::windowSize),
  };
};

}  // namespace vantrel::json
