/*
 * Runs the two synthesis commands. Both start in begin_synthesis, which registers the task,
 * prepares the request and starts the clock, and both end in SynthesisRun::finish, which saves the
 * WAV file, appends the history entry, may unload the model and emits "success". synthesize_once
 * posts the request and saves the whole reply as the audio file. synthesize_stream posts it
 * through a BackgroundExchange, hands the SSE body to read_speech_stream, and wraps the collected
 * PCM as a WAV file; a cancelled, failed or broken stream emits its own state instead, and a
 * broken one keeps its partial audio. serialize_streamed_reply writes a streamed reply as JSON.
 */
#include "tts/synthesis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/engine_operations.hpp"
#include "engine/server_client.hpp"
#include "engine/server_process.hpp"
#include "library/history.hpp"
#include "platform/ascii.hpp"
#include "platform/fs.hpp"
#include "tts/exchange.hpp"
#include "tts/history_entry.hpp"
#include "tts/prepare.hpp"
#include "tts/sse.hpp"
#include "tts/stream_reader.hpp"
#include "tts/tasks.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace {

// Appended to the client's base URL to form the request URL.
constexpr std::string_view kSpeechPath = "/v1/audio/speech";
// How long the body of a refused stream request is waited for.
constexpr std::chrono::seconds kErrorBodyWait{10};

// Whole seconds plus the remaining nanoseconds, truncated to milliseconds: 2.3456 s gives 2 * 1000
// + 345600000 / 1000000 = 2345.
std::uint64_t elapsed_ms(Clock& clock, std::chrono::steady_clock::time_point start) {
  auto elapsed = clock.steady_now() - start;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 +
         static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

double real_time_factor(std::uint64_t duration_ms, double audio_sec) {
  // The negated test also sends NaN to 0, so a zero, negative or unknown length never divides.
  if (!(audio_sec > 0)) return 0;
  // Processing seconds per audio second: 1500 ms for 3 s of audio gives 0.5.
  return (static_cast<double>(duration_ms) / 1000.0) / audio_sec;
}

// The speech request as the body of `request`, with its content type.
void post_speech_request(HttpRequest& request, const SpeechRequest& speech) {
  request.body = serialize_speech_request(speech);
  auto is_content_type = [](const HttpHeader& h) {
    return platform::ascii_iequals(h.name, "content-type");
  };
  // A Content-Type the request already has, in any letter case, is kept as it is.
  if (std::none_of(request.headers.begin(), request.headers.end(), is_content_type))
    request.headers.push_back({"Content-Type", "application/json"});
}

// The folder <history>/audio, created when missing; a link there is refused.
Result<fs::path> audio_folder(const fs::path& history_dir) {
  const fs::path dir = history_audio_dir(history_dir);
  std::error_code ec;
  if (auto made = platform::create_folders(dir); !made) ec = made.error();
  // symlink_status does not follow links, so a link to a folder reports a symlink and is refused
  // as not a directory; the trailing test keeps a failed status call's own error.
  if (!ec && fs::symlink_status(dir, ec).type() != fs::file_type::directory && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return std::unexpected(AppError::io(ec));
  return dir;
}

Result<std::string> write_audio(const fs::path& dir, const std::string& name,
                                std::string_view bytes) {
  const fs::path path = dir / name;
  // A write failure is reported as a configuration error naming the path.
  if (auto written = platform::write_file(path, bytes); !written)
    return std::unexpected(
        AppError::config("写入音频失败 " + path.string() + "：" + written.error().message()));
  return path_text(path);
}

}  // namespace

Result<std::pair<std::string, AudioInfo>> save_speech_audio(const fs::path& history_dir,
                                                            std::string_view task_id,
                                                            std::string_view bytes) {
  auto dir = audio_folder(history_dir);
  if (!dir) return std::unexpected(dir.error());
  // The file is named after the task, so each task writes its own file.
  const std::string name = std::string(task_id) + ".wav";
  auto path = write_audio(*dir, name, bytes);
  if (!path) return std::unexpected(path.error());
  // The saved file is probed for its length and rate; a reply that is not a readable WAV fails
  // here.
  auto info = probe_wav_file(*dir / name);
  if (!info) {
    // A reply that is not audio leaves nothing behind.
    (void)platform::remove_file(*dir / name);
    return std::unexpected(info.error());
  }
  return std::pair{std::move(*path), std::move(*info)};
}

Result<std::string> save_streamed_audio(const fs::path& history_dir, std::string_view stem,
                                        std::string_view pcm, std::uint32_t sample_rate) {
  // Wrapping comes first, so a rate of 0 or oversized PCM fails before the folder is created.
  auto wav = wrap_pcm16_wav(pcm, sample_rate);
  if (!wav) return std::unexpected(wav.error());
  auto dir = audio_folder(history_dir);
  if (!dir) return std::unexpected(dir.error());
  return write_audio(*dir, std::string(stem) + ".wav", *wav);
}

Result<void> unload_after_generate(Engine& engine, Environment& env, std::string_view model_id) {
  auto unloaded = unload_model_on_server(engine, env, model_id, false);
  // Only the failure is passed on; the success value is dropped.
  if (!unloaded) return std::unexpected(unloaded.error());
  return {};
}

namespace {

// One synthesis task from its registration to its reply. Destroyed, it removes the proxy copies
// and then the task's registration.
struct SynthesisRun {
  // Held by reference, so the context and the request must outlive the run.
  const SynthesisContext& context;
  const SynthesisRequest& request;
  std::unique_ptr<TaskGuard> guard;
  PreparedSynthesis prepared;
  std::chrono::steady_clock::time_point start;

  const std::string& task_id() const { return guard->task_id(); }
  // Measured with the environment's clock from the moment begin_synthesis returned the run.
  std::uint64_t elapsed() const { return elapsed_ms(context.env.clock, start); }

  // The prepared request as a POST to the server's speech path.
  HttpRequest speech_post() const {
    const ServerClient& client = prepared.client;
    HttpRequest http = server_request(client, "POST", client.base_url + std::string(kSpeechPath));
    post_speech_request(http, prepared.speech_request);
    return http;
  }

  // The ending both commands share: saves the WAV file, appends its history entry, has the model
  // released when the settings ask for it and emits "success". `length_and_rate` gives the
  // audio's seconds and sample rate from the saved file's probe.
  template <typename LengthAndRate>
  Result<SynthesisResult> finish(std::string_view wav, std::uint64_t duration_ms,
                                 LengthAndRate length_and_rate) {
    auto saved = save_speech_audio(context.history_dir, task_id(), wav);
    // On a failed save nothing is appended to history and no success is emitted.
    if (!saved) return std::unexpected(saved.error());
    const auto [audio_sec, sample_rate] = length_and_rate(saved->second);
    const SynthesisFigures figures{audio_sec, sample_rate, duration_ms,
                                   real_time_factor(duration_ms, audio_sec)};
    append_history_entry(context.history_dir, request, prepared.model_entry.quant, task_id(),
                         figures);
    // The unload result is ignored, so a failed unload never fails a finished synthesis.
    if (prepared.config.unloadAfterGenerate)
      (void)unload_after_generate(context.engine, context.env, request.modelId);
    emit_tts_state(context.events, task_id(), "success", duration_ms, std::nullopt);
    return SynthesisResult{task_id(),  std::move(saved->first), audio_sec, sample_rate, duration_ms,
                           figures.rtf};
  }
};

// The set-up both commands share: registers the task, announces the model phase, prepares the
// request and announces `phase`; the task's clock starts then.
Result<SynthesisRun> begin_synthesis(const SynthesisContext& context,
                                     const SynthesisRequest& request, bool streaming,
                                     std::string_view phase, std::string_view message) {
  // Registered before preparing, so the task is known while the model phase is announced.
  const std::string task_id = new_task_id();
  auto guard = register_synthesis_task(context.tasks, task_id);
  announce_model_phase(context.engine, context.events, task_id, request.modelId);
  auto prepared = prepare_synthesis(context.engine_context(), request, streaming);
  if (!prepared) return std::unexpected(prepared.error());
  emit_tts_progress(context.events, task_id, phase, message);
  // The clock starts only after preparation, so durations and real-time factors leave preparation
  // out.
  return SynthesisRun{context, request, std::move(guard), std::move(*prepared),
                      context.env.clock.steady_now()};
}

// The rate the stream announced, else the model's native one.
std::uint32_t stream_sample_rate(const StreamCollector& collected,
                                 const PreparedSynthesis& prepared) {
  // A stream that stated no rate falls back to the model entry's rate.
  return collected.sample_rate != 0 ? collected.sample_rate : prepared.model_entry.sampleRate;
}

// The reply to a cancelled stream, after its "cancelled" state.
StreamedReply cancelled_stream(EventEmitter& events, const std::string& task_id,
                               std::uint64_t duration_ms) {
  emit_tts_state(events, task_id, "cancelled", duration_ms, std::nullopt);
  StreamedReply cancelled;
  cancelled.cancelled = true;
  // Only the task id is filled in; serialize_streamed_reply writes nothing else for a cancelled
  // reply.
  cancelled.result.taskId = task_id;
  return cancelled;
}

// The body of a refused stream request, when it arrives whole within kErrorBodyWait and within
// kServerReplyLimit.
std::optional<std::string> refusal_body(BackgroundExchange& exchange) {
  std::string body, piece;
  const auto deadline = std::chrono::steady_clock::now() + kErrorBodyWait;
  for (;;) {
    // Every piece must come before the one deadline, so a slow trickle is cut off after 10 seconds
    // in all.
    auto next = exchange.next_piece(piece, deadline);
    if (next == BackgroundExchange::Next::Piece) {
      // A body over the limit, a timeout, a stop or a failure gives no body at all; an End with no
      // pieces gives an empty body.
      if (body.size() + piece.size() > kServerReplyLimit) return std::nullopt;
      body += piece;
      continue;
    }
    if (next != BackgroundExchange::Next::End) return std::nullopt;
    return body;
  }
}

// A stream broken after some chunks: what came is kept as "<task>.partial.wav" and named in the
// error.
AppError broken_stream_error(const SynthesisRun& run, const StreamOutcome& outcome) {
  const SynthesisContext& context = run.context;
  const std::uint32_t rate = stream_sample_rate(outcome.collector, run.prepared);
  // The partial audio is stored as "<task>.partial.wav"; if saving fails, that error is returned
  // and no "error" state is emitted here.
  auto path = save_streamed_audio(context.history_dir, run.task_id() + ".partial",
                                  outcome.collector.pcm, rate);
  if (!path) return path.error();
  std::string message = "流式中途中断（已保留已生成部分：" + *path + "）；" + outcome.reason;
  emit_tts_state(context.events, run.task_id(), "error", std::nullopt, message);
  return AppError::http(std::move(message));
}

// A completed stream: its PCM saved as a WAV file, the run finished.
Result<StreamedReply> completed_stream(SynthesisRun& run, const StreamCollector& collected,
                                       std::uint64_t duration_ms) {
  const std::uint32_t rate = stream_sample_rate(collected, run.prepared);
  auto wav = wrap_pcm16_wav(collected.pcm, rate);
  if (!wav) return std::unexpected(wav.error());
  // finish saves the WAV image and probes the saved file.
  auto result = run.finish(*wav, duration_ms, [&](const AudioInfo& info) {
    double audio_sec = info.durationSec;
    if (!(audio_sec > 0))
      audio_sec = static_cast<double>(collected.pcm.size()) / 2.0 / static_cast<double>(rate);
    return std::pair{audio_sec, rate};
  });
  if (!result) return std::unexpected(result.error());
  StreamedReply done;
  done.result = std::move(*result);
  done.chunks = collected.chunks;
  return done;
}

}  // namespace

Result<SynthesisResult> synthesize_once(const SynthesisContext& context,
                                        const SynthesisRequest& request) {
  auto run = begin_synthesis(context, request, false, "synthesizing", "合成中…");
  if (!run) return std::unexpected(run.error());
  const TaskGuard& guard = *run->guard;

  HttpRequest http = run->speech_post();
  // The whole reply is kept in memory, so its size is capped.
  http.max_body_bytes = kMaxSpeechReplyBytes;
  // A cancel stops the exchange at once: a stalled engine never holds the call.
  http.cancel = &guard.flag().polled();
  log_info("http", "→ POST /v1/audio/speech body=" + preview_body(http.body));
  auto reply = send_server_request(run->prepared.client, std::move(http));
  // Checked before the reply is looked at, so a cancelled task discards even a successful reply.
  if (guard.cancelled()) return std::unexpected(AppError::http("任务已取消，本次结果已丢弃"));
  if (!reply) return std::unexpected(AppError::http("合成请求失败：" + reply.error().payload()));
  if (!is_success(reply->status))
    return std::unexpected(map_server_error(
        reply->status, reply->body_error ? std::string_view() : std::string_view(reply->body),
        "POST /v1/audio/speech"));
  if (reply->body_error)
    return std::unexpected(AppError::http("读取合成结果失败：" + reply->body_error->payload()));
  if (reply->body.empty()) return std::unexpected(AppError::http("上游返回了空的音频数据"));
  log_info("http", "← POST /v1/audio/speech status=200 audio=" +
                       std::to_string(reply->body.size()) + " 字节");
  const std::uint64_t duration_ms = run->elapsed();

  // Checked again after the timing, so a cancel that came in meanwhile still discards the result.
  if (guard.cancelled()) return std::unexpected(AppError::http("任务已取消，本次结果已丢弃"));

  return run->finish(reply->body, duration_ms, [](const AudioInfo& info) {
    // The probed values of the saved file are used as they are.
    return std::pair{info.durationSec, info.sampleRate};
  });
}

Result<StreamedReply> synthesize_stream(const SynthesisContext& context,
                                        const SynthesisRequest& request, Channel* channel) {
  auto run = begin_synthesis(context, request, true, "streaming", "流式合成中…");
  if (!run) return std::unexpected(run.error());
  const TaskGuard& guard = *run->guard;
  const std::string& task_id = run->task_id();

  HttpRequest http = run->speech_post();
  // The reader bounds what it keeps: a line, and the PCM a WAV file can hold.
  http.max_body_bytes = std::numeric_limits<std::uint64_t>::max();
  log_info("http", "→ POST /v1/audio/speech (stream) body=" + preview_body(http.body));
  auto exchange = BackgroundExchange::start(*run->prepared.client.http, std::move(http));
  // A cancel is seen while the engine has not answered yet, too.
  auto head_seen = exchange->wait_head(guard.flag(), kCancelTick);
  // An empty result here means the cancel flag was set before the head came.
  if (!head_seen) {
    exchange->stop();
    return cancelled_stream(context.events, task_id, run->elapsed());
  }
  auto& head = *head_seen;
  if (!head) return std::unexpected(AppError::http("流式合成请求失败：" + head.error().payload()));
  if (!is_success(head->status)) {
    // The refusal body is read before the exchange is stopped; when it cannot be had, an empty
    // body is mapped.
    const std::optional<std::string> body = refusal_body(*exchange);
    exchange->stop();
    return std::unexpected(map_server_error(head->status, body ? std::string_view(*body) : "",
                                            "POST /v1/audio/speech (stream)"));
  }
  log_info("http", "← POST /v1/audio/speech (stream) status=200（等待 SSE 分片）");

  // Channel messages count from 0, and chunks that state no rate are sent with the model's rate.
  StreamChunkContext chunk_context{channel, task_id, 0, run->prepared.model_entry.sampleRate};
  StreamOutcome outcome = read_speech_stream(*exchange, guard.flag(), chunk_context);
  // The exchange, already stopped by read_speech_stream, is released before the audio is saved.
  exchange.reset();
  const std::uint64_t duration_ms = run->elapsed();

  switch (outcome.kind) {
    case StreamOutcome::Kind::Cancelled:
      return cancelled_stream(context.events, task_id, duration_ms);
    // The "error" state is emitted here for a failed stream; a broken stream emits it in
    // broken_stream_error.
    case StreamOutcome::Kind::Failed:
      emit_tts_state(context.events, task_id, "error", std::nullopt,
                     app_error_display(*outcome.error));
      return std::unexpected(*outcome.error);
    case StreamOutcome::Kind::Broken:
      return std::unexpected(broken_stream_error(*run, outcome));
    case StreamOutcome::Kind::Completed:
      break;
  }
  return completed_stream(*run, outcome.collector, duration_ms);
}

std::string serialize_streamed_reply(const StreamedReply& reply) {
  json::Value v = json::Value::object();
  v["taskId"] = reply.result.taskId;
  // A cancelled reply is just {"taskId": ..., "cancelled": true}, with no audio fields.
  if (reply.cancelled) {
    v["cancelled"] = true;
    return json::write_value(v);
  }
  const SynthesisResult& r = reply.result;
  v["audioPath"] = r.audioPath;
  v["audioSec"] = r.audioSec;
  v["sampleRate"] = r.sampleRate;
  v["durationMs"] = r.durationMs;
  v["rtf"] = r.rtf;
  v["chunks"] = reply.chunks;
  return json::write_value(v);
}

}  // namespace vantrel
