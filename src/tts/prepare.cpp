/*
 * Turns a synthesis request into a ready-to-send speech request for a synthesis command, plus the
 * progress and state event helpers those commands emit. prepare_synthesis runs the steps in order:
 * it starts the server, reads the family manifest, resolves the model, checks the text, output
 * options and reference audio, maps the request, proxies non-ASCII reference paths, applies
 * settings, and finally claims the server for the model. A PreparedSynthesis owns the proxy copies
 * it lists and deletes them when destroyed. Any failure after it is built therefore cleans up the
 * copies made so far.
 */
#include "tts/prepare.hpp"

#include <algorithm>
#include <system_error>

#include "core/json.hpp"
#include "core/text.hpp"
#include "engine/engine_operations.hpp"
#include "engine/server_process.hpp"
#include "library/audio_probe.hpp"
#include "models/registry.hpp"
#include "platform/ascii.hpp"
#include "platform/fs.hpp"
#include "tts/tasks.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// Suffix appended to both reference-audio read errors in check_reference_audio.
constexpr std::string_view kWavAdvice = "。请改用 WAV 格式的参考音频，或在「音色库」里重新录入。";

// Splits at every comma and keeps empty and untrimmed pieces: "a,,b" gives "a", "", "b", and ""
// gives one empty piece.
std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    pieces.emplace_back(
        text.substr(start, comma == std::string_view::npos ? text.size() - start : comma - start));
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

// Only success or failure of the probe matters; the probed audio details are discarded.
Result<void> probe_reference(const std::string& path) {
  auto info = probe_audio_file(fs::path(path));
  if (!info) return std::unexpected(info.error());
  return {};
}

// Makes the proxy copies; the request then names them.
Result<void> make_proxies(const fs::path& cache, SpeechRequest& request,
                          std::vector<fs::path>& proxies) {
  std::optional<std::string> samples = voice_samples_option(request);
  // Nothing is copied and `proxies` stays untouched unless voice_ref or voice_samples holds a byte
  // of 0x80 or above.
  if (!contains_non_ascii(request.voice_ref) && !contains_non_ascii(samples)) return {};
  // Each successful copy is recorded before returning, so copies made before a later failure are
  // still listed and get removed by the owner of `proxies`.
  auto copy = [&](const std::string& source) -> Result<std::string> {
    auto made = proxy_reference_audio(cache, source);
    if (made) proxies.emplace_back(*made);
    return made;
  };
  if (contains_non_ascii(request.voice_ref)) {
    auto made = copy(*request.voice_ref);
    if (!made) return std::unexpected(made.error());
    request.voice_ref = *made;
  }
  // Once any copying is needed, voice_samples is rebuilt: every piece is trimmed, only non-ASCII
  // pieces are swapped for proxy paths, and pieces are rejoined with commas. For example, " a.wav,
  // 音.wav" becomes "a.wav,<proxy path>".
  if (samples) {
    std::string joined;
    bool first = true;
    for (const std::string& piece : split_commas(*samples)) {
      std::string item(trim_whitespace(piece));
      if (contains_non_ascii(item)) {
        auto made = copy(item);
        if (!made) return std::unexpected(made.error());
        item = *made;
      }
      if (!first) joined += ',';
      joined += item;
      first = false;
    }
    request.options["voice_samples"] = joined;
  }
  return {};
}

}  // namespace

// std::exchange leaves the source's list empty, so only the new owner deletes the proxy files.
PreparedSynthesis::PreparedSynthesis(PreparedSynthesis&& other) noexcept
    : speech_request(std::move(other.speech_request)),
      model_entry(std::move(other.model_entry)),
      client(std::move(other.client)),
      config(std::move(other.config)),
      proxies(std::exchange(other.proxies, {})) {}

PreparedSynthesis::~PreparedSynthesis() {
  // Removal errors are ignored; see remove_reference_proxies.
  remove_reference_proxies(proxies);
}

void emit_tts_progress(EventEmitter& events, std::string_view task_id, std::string_view phase,
                       std::string_view message) {
  TtsProgressEvent event;
  event.task_id = task_id;
  event.phase = phase;
  event.message = message;
  // percent and the segment numbers stay null in these events.
  events.emit_record("tts://progress", event);
}

void emit_tts_state(EventEmitter& events, std::string_view task_id, std::string_view state,
                    std::optional<std::uint64_t> duration_ms, std::optional<std::string> error) {
  events.emit_record("tts://state", TtsStateEvent{std::string(task_id), std::string(state),
                                                  duration_ms, std::move(error)});
}

void announce_model_phase(Engine& engine, EventEmitter& events, std::string_view task_id,
                          std::string_view model_id) {
  // A different recorded model gives modelEvicting; no recorded model, or the same one, gives
  // modelLoading.
  const std::optional<std::string> loaded = engine_snapshot(engine).loaded_model;
  if (loaded && *loaded != model_id)
    emit_tts_progress(events, task_id, "modelEvicting", "释放显存中…");
  else
    emit_tts_progress(events, task_id, "modelLoading", "准备模型中…");
}

Result<EngineSettings> settings_with_running_server(const EngineContext& context) {
  EngineSettings settings = lock_engine_and_load_config(context.engine, context.config_path);
  // The server is ensured only after the config is loaded, because it needs the config and models
  // folder.
  if (auto running =
          ensure_server_running(context.engine, context.env, settings.config, settings.models_dir);
      !running)
    return std::unexpected(running.error());
  return settings;
}

Result<void> validate_output_options(const OutputOptions& output, const FamilyModelEntry& model,
                                     bool streaming_capability, bool streaming) {
  // The format is trimmed and compared case-insensitively, so " WAV " passes; the error echoes it
  // in upper case.
  std::string format(trim_whitespace(output.format));
  const std::string lower = platform::ascii_lower(format);
  if (lower != "wav")
    return std::unexpected(AppError(
        ErrorKind::Unsupported, "当前版本只支持 WAV 输出（" + platform::ascii_upper(format) +
                                    " 编码依赖尚未启用）。请在「输出」里把格式改回 WAV，或用 WAV "
                                    "生成后再导出。"));
  // 0 means keep the native rate. Any other value must equal the model's, so 24000 passes against
  // a 24000 Hz model and 16000 is rejected.
  if (output.sampleRate != 0 && output.sampleRate != model.sampleRate)
    return std::unexpected(
        AppError(ErrorKind::Unsupported, "采样率转换尚未启用：" + model.name + " 的原生采样率为 " +
                                             std::to_string(model.sampleRate) +
                                             " Hz，请把输出采样率设为「保持原生」。"));
  if (streaming && !streaming_capability)
    return std::unexpected(AppError(
        ErrorKind::Unsupported,
        model.name + " 不支持流式合成（capabilities.streaming = false），请改用一次性生成。"));
  return {};
}

std::optional<std::string> voice_samples_option(const SpeechRequest& request) {
  // A non-object options, a missing key or a non-string value all give nullopt.
  if (!request.options.is_object()) return std::nullopt;
  auto it = request.options.find("voice_samples");
  if (it == request.options.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool contains_non_ascii(const std::optional<std::string>& text) {
  // Every byte of a multi-byte UTF-8 character is 0x80 or above, so any non-ASCII character makes
  // this true; nullopt gives false.
  return text && std::any_of(text->begin(), text->end(),
                             [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

Result<void> check_reference_audio(std::string_view voice_kind, const SpeechRequest& request) {
  const std::string kind = normalized_voice_kind(voice_kind);
  // A reference model must name voice_ref, and the file must probe successfully.
  if (kind == "reference") {
    if (!request.voice_ref)
      return std::unexpected(AppError(ErrorKind::BadRequest,
                                      "该模型是声音克隆模型，必须提供一段 WAV 参考音频（建议 3–30 "
                                      "秒）。请先在「音色」里选择或录入参考音频。"));
    if (auto probed = probe_reference(*request.voice_ref); !probed)
      return std::unexpected(AppError(
          ErrorKind::BadRequest, "参考音频无法读取（服务端只接受 WAV）：" +
                                     app_error_display(probed.error()) + std::string(kWavAdvice)));
    return {};
  }
  // Multi-speaker samples are optional. Empty pieces are skipped but still counted, so
  // "a.wav,,bad.wav" reports speaker 3. Other voice kinds are not checked.
  if (kind == "multispeaker") {
    auto samples = voice_samples_option(request);
    if (!samples) return {};
    std::size_t number = 0;
    for (const std::string& piece : split_commas(*samples)) {
      ++number;
      std::string path(trim_whitespace(piece));
      if (path.empty()) continue;
      if (auto probed = probe_reference(path); !probed)
        return std::unexpected(AppError(
            ErrorKind::BadRequest,
            "说话人 " + std::to_string(number) + " 的参考音频无法读取（服务端只接受 WAV）：" +
                app_error_display(probed.error()) + std::string(kWavAdvice)));
    }
  }
  return {};
}

Result<std::string> proxy_reference_audio(const fs::path& cache_dir, const std::string& source) {
  const fs::path dir = cache_dir / "ref-proxy";
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The directory must be a real directory and not a symlink to one; a failed status query also
  // lands in `ec` and is reported below.
  if (!ec && fs::symlink_status(dir, ec).type() != fs::file_type::directory && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec)
    return std::unexpected(
        AppError::config("创建参考音频代理目录失败 " + dir.string() + "：" + ec.message()));
  // A random 128-bit hex name keeps concurrent proxies from colliding.
  const fs::path target = dir / ("ref-" + random_hex_128() + ".wav");
  // A path conversion failure is reported the same way as a failed copy.
  auto from = path_from_outside(source);
  auto copied = from ? platform::copy_file(*from, target)
                     : std::expected<void, std::error_code>(std::unexpected(from.error()));
  if (!copied)
    return std::unexpected(AppError(
        ErrorKind::BadRequest, "参考音频路径含非 ASCII 字符（如中文），已复制到临时目录但仍失败：" +
                                   copied.error().message() +
                                   "。请先把参考音频（或音色库）放到纯英文路径下再试。"));
  return path_text(target);
}

void remove_reference_proxies(const std::vector<fs::path>& proxies) {
  // Removal failures are ignored, so a missing file does not stop the other deletions.
  for (const fs::path& p : proxies) (void)platform::remove_file(p);
}

namespace {

// The text, trimmed, must not be empty nor longer than the model takes at once.
Result<void> check_text_length(std::string_view text, const Capabilities& caps,
                               const FamilyModelEntry& entry) {
  // Length is counted in UTF-8 characters of the trimmed text. With maxChars 500, a 501-character
  // text is rejected, and whitespace-only text is rejected as empty.
  std::string_view trimmed = trim_whitespace(text);
  if (trimmed.empty()) return std::unexpected(AppError(ErrorKind::BadRequest, "待合成文本为空"));
  const std::size_t chars = utf8_char_count(trimmed);
  if (chars > caps.maxChars)
    return std::unexpected(
        AppError(ErrorKind::BadRequest,
                 "文本 " + std::to_string(chars) + " 字，超过 " + entry.name + " 的单次上限 " +
                     std::to_string(caps.maxChars) +
                     " 字。请开启长文本分段（按标点切分后逐段合成），或先把文本截短。"));
  return {};
}

// The settings' busy timeout, and PCM over SSE for a stream.
void apply_request_settings(SpeechRequest& request, const AppConfig& config, bool streaming) {
  // A busy timeout of 0 leaves the field unset. Streaming overrides the default "wav" with PCM
  // over SSE, and also overrides whatever the mapping set.
  if (config.busyTimeoutMs != 0) request.busy_timeout_ms = config.busyTimeoutMs;
  if (streaming) {
    request.response_format = "pcm";
    request.stream_format = "sse";
  }
}

}  // namespace

Result<PreparedSynthesis> prepare_synthesis(const EngineContext& context,
                                            const SynthesisRequest& request, bool streaming) {
  Engine& engine = context.engine;
  // The server is started before any request check, so a request that later fails validation has
  // still started it.
  auto settings = settings_with_running_server(context);
  if (!settings) return std::unexpected(settings.error());

  // The registry folder is fixed for the run: the manifest is read without the engine lock.
  Result<FamilyManifest> manifest =
      find_family_manifest(family_registry_dir(engine.paths()), request.family);
  if (!manifest) return std::unexpected(manifest.error());

  auto caps = resolve_family_model(*manifest, request.modelId);
  if (!caps) return std::unexpected(caps.error());
  // The entry is looked up again for its name and sample rate. Its absence is reported as
  // ModelNotFound with the id, like resolve_family_model does.
  auto entry = std::find_if(manifest->models.begin(), manifest->models.end(),
                            [&](const FamilyModelEntry& m) { return m.id == request.modelId; });
  if (entry == manifest->models.end())
    return std::unexpected(AppError(ErrorKind::ModelNotFound, request.modelId));

  if (auto length = check_text_length(request.text, *caps, *entry); !length)
    return std::unexpected(length.error());
  if (auto valid = validate_output_options(request.output, *entry, caps->streaming, streaming);
      !valid)
    return std::unexpected(valid.error());

  auto mapped = map_synthesis_request(request, *manifest);
  if (!mapped) return std::unexpected(mapped.error());
  // The reference check reads voice_ref and options from the mapped request, so it must follow the
  // mapping.
  if (auto checked = check_reference_audio(request.voice.kind, *mapped); !checked)
    return std::unexpected(checked.error());

  PreparedSynthesis prepared;
  prepared.model_entry = *entry;
  prepared.config = settings->config;
  prepared.speech_request = std::move(*mapped);
  // Proxies are collected into `prepared`, so every failure return from here on destroys it and
  // deletes the copies.
  if (auto proxied = make_proxies(engine.paths().cache, prepared.speech_request, prepared.proxies);
      !proxied)
    return std::unexpected(proxied.error());
  // Settings are applied after proxying so they are the last word on the formats and the timeout.
  apply_request_settings(prepared.speech_request, settings->config, streaming);

  // Claiming the server comes last; if it fails, the proxy copies are still removed with
  // `prepared`.
  auto client = claim_server_for_model(engine, context.env, request.modelId);
  if (!client) return std::unexpected(client.error());
  prepared.client = std::move(*client);
  // Returned by move; the moved-from object gives up its proxies and deletes nothing.
  return prepared;
}

}  // namespace vantrel
