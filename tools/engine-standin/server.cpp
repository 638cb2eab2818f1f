// Stand-in for the engine's HTTP server (installed as audiocpp_server.exe): the command line, the
// runtime configuration and the endpoints the core calls, speaking through espeak-ng. Tests steer
// it with standin-behaviour.json in its folder and read standin-journal.jsonl there.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio.hpp"
#include "behaviour.hpp"
#include "speech.hpp"

namespace vantrel::standin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ModelRate {
  std::string_view id;
  std::uint32_t rate;
};

// Native sample rates of the shipped models, generated from engines/registry at configure time.
constexpr ModelRate kModelRates[] = {
#include "model_rates.inc"
    {"", 0},
};

constexpr std::uint32_t kDefaultSampleRate = 24000;

// ---- log ------------------------------------------------------------------------------------

std::mutex g_log_mutex;

void log_line(const std::string& line) {
  std::lock_guard lock(g_log_mutex);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void fail_start(int code, const std::string& message) {
  std::fprintf(stderr, "audiocpp_server: %s\n", message.c_str());
  std::fflush(stderr);
  std::exit(code);
}

// ---- command line ---------------------------------------------------------------------------

struct ServerArgs {
  fs::path config;
  bool no_ui = false;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<std::string> backend;
  std::optional<std::int32_t> device;
  std::optional<std::uint32_t> threads;
};

template <class T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

constexpr std::string_view kBackends[] = {"cpu", "cuda", "vulkan", "metal", "hip"};

std::expected<ServerArgs, std::string> parse_args(int argc, char** argv) {
  ServerArgs args;
  bool have_config = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--no-ui") {
      args.no_ui = true;
      continue;
    }
    if (i + 1 >= argc) return std::unexpected("missing value after " + std::string(arg));
    const std::string_view value = argv[++i];
    if (arg == "--config") {
      args.config = std::string(value);
      have_config = true;
    } else if (arg == "--host") {
      args.host = std::string(value);
    } else if (arg == "--port") {
      args.port = parse_number<std::uint16_t>(value);
      if (!args.port) return std::unexpected("bad --port " + std::string(value));
    } else if (arg == "--backend") {
      if (std::ranges::find(kBackends, value) == std::end(kBackends)) {
        return std::unexpected("unknown --backend " + std::string(value));
      }
      args.backend = std::string(value);
    } else if (arg == "--device") {
      args.device = parse_number<std::int32_t>(value);
      if (!args.device) return std::unexpected("bad --device " + std::string(value));
    } else if (arg == "--threads") {
      args.threads = parse_number<std::uint32_t>(value);
      if (!args.threads) return std::unexpected("bad --threads " + std::string(value));
    } else {
      return std::unexpected("unknown argument " + std::string(arg));
    }
  }
  if (!have_config) return std::unexpected("--config is required");
  return args;
}

// ---- runtime configuration ------------------------------------------------------------------

struct ModelEntry {
  std::string id;
  std::string family;
  std::string path;
  std::string task;
  std::string mode;
  std::vector<std::string> voice_presets;
};

struct RuntimeConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string backend;
  std::int32_t device = 0;
  std::uint32_t threads = 0;
  bool lazy_load = true;
  std::uint32_t max_loaded_models = 0;
  std::uint64_t idle_unload_ms = 0;
  std::uint64_t min_free_memory_mb = 0;
  std::uint64_t busy_timeout_ms = 0;
  std::string voice_dir;
  std::vector<ModelEntry> models;
  bool ui_management = false;
};

using Check = std::expected<void, std::string>;

Check need(const Json& obj, const char* key, const char* what, bool ok_type) {
  if (!obj.contains(key)) return std::unexpected(std::string("missing member `") + key + "`");
  if (!ok_type) return std::unexpected(std::string("member `") + key + "` must be " + what);
  return {};
}

template <class T>
Check read_uint(const Json& obj, const char* key, T& out) {
  const bool ok = obj.contains(key) && obj[key].is_number_unsigned() &&
                  obj[key].get<std::uint64_t>() <= std::numeric_limits<T>::max();
  if (auto c = need(obj, key, "an unsigned number in range", ok); !c) return c;
  out = static_cast<T>(obj[key].get<std::uint64_t>());
  return {};
}

Check read_string(const Json& obj, const char* key, std::string& out) {
  if (auto c = need(obj, key, "a text", obj.contains(key) && obj[key].is_string()); !c) return c;
  out = obj[key].get<std::string>();
  return {};
}

std::expected<RuntimeConfig, std::string> parse_runtime_config(const Json& j) {
  if (!j.is_object()) return std::unexpected("not a JSON object");
  RuntimeConfig c;
  const bool device_ok = j.contains("device") && j["device"].is_number_integer() &&
                         j["device"].get<std::int64_t>() >= INT32_MIN &&
                         j["device"].get<std::int64_t>() <= INT32_MAX;
  for (const Check& check : {
           read_string(j, "host", c.host),
           read_uint(j, "port", c.port),
           read_string(j, "backend", c.backend),
           need(j, "device", "a signed 32-bit number", device_ok),
           read_uint(j, "threads", c.threads),
           need(j, "lazy_load", "a boolean",
                j.contains("lazy_load") && j["lazy_load"].is_boolean()),
           read_uint(j, "max_loaded_models", c.max_loaded_models),
           read_uint(j, "idle_unload_ms", c.idle_unload_ms),
           read_uint(j, "min_free_memory_mb", c.min_free_memory_mb),
           read_uint(j, "busy_timeout_ms", c.busy_timeout_ms),
           read_string(j, "voice_dir", c.voice_dir),
           need(j, "models", "an array", j.contains("models") && j["models"].is_array()),
       }) {
    if (!check) return std::unexpected(check.error());
  }
  c.device = static_cast<std::int32_t>(j["device"].get<std::int64_t>());
  c.lazy_load = j["lazy_load"].get<bool>();
  if (j.contains("ui_management")) {
    if (!j["ui_management"].is_boolean()) {
      return std::unexpected("member `ui_management` must be a boolean");
    }
    c.ui_management = j["ui_management"].get<bool>();
  }
  for (std::size_t i = 0; i < j["models"].size(); ++i) {
    const Json& m = j["models"][i];
    const std::string where = "models[" + std::to_string(i) + "]: ";
    if (!m.is_object()) return std::unexpected(where + "not an object");
    ModelEntry e;
    for (const Check& check : {read_string(m, "id", e.id), read_string(m, "family", e.family),
                               read_string(m, "path", e.path), read_string(m, "task", e.task),
                               read_string(m, "mode", e.mode)}) {
      if (!check) return std::unexpected(where + check.error());
    }
    if (m.contains("default_voice_preset") && !m["default_voice_preset"].is_null() &&
        !m["default_voice_preset"].is_string()) {
      return std::unexpected(where + "member `default_voice_preset` must be a text");
    }
    if (m.contains("voice_presets") && !m["voice_presets"].is_null()) {
      if (!m["voice_presets"].is_array()) {
        return std::unexpected(where + "member `voice_presets` must be an array of texts");
      }
      for (const Json& v : m["voice_presets"]) {
        if (!v.is_string()) {
          return std::unexpected(where + "member `voice_presets` must be an array of texts");
        }
        e.voice_presets.push_back(v.get<std::string>());
      }
    }
    c.models.push_back(std::move(e));
  }
  return c;
}

std::expected<RuntimeConfig, std::string> read_runtime_config(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::unexpected(path.string() + " is not valid JSON");
  auto config = parse_runtime_config(j);
  if (!config) return std::unexpected(path.string() + ": " + config.error());
  return config;
}

// ---- state ----------------------------------------------------------------------------------

// Which models are loaded. A model loads on its first speech request and stays until unloaded.
class Residency {
 public:
  // True when the model was not loaded before.
  bool load(const std::string& id) {
    std::lock_guard lock(mutex_);
    return resident_.insert(id).second;
  }
  bool is_loaded(const std::string& id) {
    std::lock_guard lock(mutex_);
    return resident_.contains(id);
  }
  // Lists each loaded id under `unloaded` and other ids under `not_found`. A loaded id is
  // released at once, never when sticky, and with lag only by the next unload naming it, which
  // lists it under `not_found`.
  Json unload(const std::vector<std::string>& ids, bool sticky, bool lag) {
    std::lock_guard lock(mutex_);
    Json unloaded = Json::array();
    Json not_found = Json::array();
    for (const auto& id : ids) {
      if (!resident_.contains(id)) {
        not_found.push_back(id);
      } else if (sticky) {
        unloaded.push_back(id);
      } else if (!lag) {
        resident_.erase(id);
        unloaded.push_back(id);
      } else if (releasing_.insert(id).second) {
        unloaded.push_back(id);
      } else {
        resident_.erase(id);
        releasing_.erase(id);
        not_found.push_back(id);
      }
    }
    return Json{{"unloaded", unloaded}, {"not_found", not_found}};
  }
  Json unload_all(bool sticky) {
    std::lock_guard lock(mutex_);
    Json unloaded(resident_);
    if (!sticky) {
      resident_.clear();
      releasing_.clear();
    }
    return Json{{"unloaded", unloaded}};
  }

 private:
  std::mutex mutex_;
  std::set<std::string> resident_;
  std::set<std::string> releasing_;  // resident ids already listed as unloaded once
};

struct Server {
  fs::path folder;
  RuntimeConfig config;
  Clock::time_point started = Clock::now();
  Residency residency;
  std::mutex journal_mutex;

  const ModelEntry* find_model(const std::string& id) const {
    const auto it = std::ranges::find(config.models, id, &ModelEntry::id);
    return it == config.models.end() ? nullptr : &*it;
  }
};

// ---- helpers --------------------------------------------------------------------------------

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The decoded parameters of the request target's query (never of a form body).
Json query_of(std::string_view target) {
  Json query = Json::object();
  const auto q = target.find('?');
  if (q == std::string_view::npos) return query;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    query[percent_decode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1));
  }
  return query;
}

void journal(Server& s, const httplib::Request& req) {
  const Json query = query_of(req.target);
  Json headers = Json::object();
  for (const auto& [k, v] : req.headers) {
    // The library's own connection notes are not request headers.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
      continue;
    }
    headers[k] = v;
  }
  const Json entry{{"method", req.method}, {"path", req.path},   {"target", req.target},
                   {"query", query},       {"headers", headers}, {"body", req.body}};
  const std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::lock_guard lock(s.journal_mutex);
  std::ofstream out(s.folder / kJournalFile, std::ios::binary | std::ios::app);
  out << line;
}

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void send_error(httplib::Response& res, int status, std::string_view code,
                const std::string& message) {
  send_json(res, status, Json{{"error", {{"message", message}, {"code", code}}}});
}

[[noreturn]] void hang_forever() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

bool listed(const Json& list, const std::string& key) {
  return list.is_array() && std::ranges::find(list, Json(key)) != list.end();
}

// A configured reply for this endpoint: `status`, optional `body` (a text is sent as it is, any
// other value as JSON) and optional `contentType`.
bool apply_reply_override(const Json& behaviour, const std::string& key, httplib::Response& res) {
  const Json& reply = object_at(object_at(behaviour, "replies"), key);
  if (reply.empty()) return false;
  res.status = static_cast<int>(int_at(reply, "status", 200));
  if (const auto it = reply.find("body"); it != reply.end()) {
    if (it->is_string()) {
      res.set_content(it->get<std::string>(),
                      string_at(reply, "contentType", "text/plain; charset=utf-8"));
    } else {
      res.set_content(it->dump(), string_at(reply, "contentType", "application/json"));
    }
  }
  return true;
}

std::uint32_t model_sample_rate(const Json& behaviour, const std::string& id) {
  if (const auto v = int_at(object_at(behaviour, "sampleRates"), id, 0); v > 0) {
    return static_cast<std::uint32_t>(v);
  }
  for (const auto& m : kModelRates) {
    if (m.id == id && m.rate > 0) return m.rate;
  }
  return kDefaultSampleRate;
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

// ---- endpoints ------------------------------------------------------------------------------

using Handler = std::function<void(const httplib::Request&, httplib::Response&, const Json&)>;

// Journals the request, reads the behaviour file, then hangs, sends a configured reply or runs
// the handler.
httplib::Server::Handler endpoint(Server& s, std::string key, Handler handler) {
  return [&s, key = std::move(key), handler = std::move(handler)](const httplib::Request& req,
                                                                  httplib::Response& res) {
    journal(s, req);
    const auto behaviour = read_behaviour(s.folder);
    if (!behaviour) {
      log_line("behaviour file refused: " + behaviour.error());
      send_error(res, 500, "standin_behaviour", behaviour.error());
      return;
    }
    if (listed(behaviour->value("hang", Json()), key)) hang_forever();
    if (apply_reply_override(*behaviour, key, res)) return;
    handler(req, res, *behaviour);
  };
}

void health(Server& s, const httplib::Request&, httplib::Response& res, const Json& b) {
  const Json& h = object_at(b, "health");
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.started).count();
  if (bool_at(h, "neverReady", false) || elapsed < int_at(h, "loadingMs", 0)) {
    send_json(res, 503, Json{{"status", "loading"}});
    return;
  }
  send_json(res, 200,
            Json{{"status", string_at(h, "status", "healthy")},
                 {"models_configured", s.config.models.size()}});
}

void list_models(Server& s, const httplib::Request&, httplib::Response& res, const Json&) {
  Json data = Json::array();
  for (const auto& m : s.config.models) {
    data.push_back(Json{{"id", m.id},
                        {"object", "model"},
                        {"owned_by", "audio.cpp"},
                        {"family", m.family},
                        {"task", m.task},
                        {"mode", m.mode},
                        {"loaded", s.residency.is_loaded(m.id)}});
  }
  send_json(res, 200, Json{{"object", "list"}, {"data", data}});
}

void unload_models(Server& s, const httplib::Request& req, httplib::Response& res, const Json& b) {
  const Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("model_ids") ||
      !body["model_ids"].is_array() ||
      !std::ranges::all_of(body["model_ids"], [](const Json& v) { return v.is_string(); })) {
    send_error(res, 400, "invalid_request", "expected a JSON object with `model_ids` (texts)");
    return;
  }
  const auto ids = body["model_ids"].get<std::vector<std::string>>();
  const Json reply =
      s.residency.unload(ids, bool_at(b, "stickyResidency", false), bool_at(b, "unloadLag", false));
  for (const auto& id : reply["unloaded"]) log_line("unloaded model " + id.get<std::string>());
  send_json(res, 200, reply);
}

void unload_all_models(Server& s, const httplib::Request&, httplib::Response& res, const Json& b) {
  const Json reply = s.residency.unload_all(bool_at(b, "stickyResidency", false));
  for (const auto& id : reply["unloaded"]) log_line("unloaded model " + id.get<std::string>());
  send_json(res, 200, reply);
}

void list_voices(Server& s, const httplib::Request& req, httplib::Response& res, const Json&) {
  const Json query = query_of(req.target);
  if (!query.contains("model")) {
    send_error(res, 400, "invalid_request", "query parameter `model` is required");
    return;
  }
  const std::string id = query["model"].get<std::string>();
  const ModelEntry* model = s.find_model(id);
  if (model == nullptr) {
    send_error(res, 404, "model_not_found", "model not found: " + id);
    return;
  }
  Json data = Json::array({
      Json{{"id", "standin_en"},
           {"name", "Stand-in English"},
           {"kind", "preset"},
           {"language", "en"},
           {"gender", "female"}},
      Json{{"id", "standin_zh"},
           {"name", "Stand-in Chinese"},
           {"kind", "preset"},
           {"language", "zh"},
           {"gender", "male"}},
  });
  for (const auto& v : model->voice_presets) data.push_back(Json{{"id", v}, {"kind", "preset"}});
  send_json(res, 200, Json{{"object", "list"}, {"data", data}});
}

// Stream settings from the behaviour file's "stream" object.
struct StreamPlan {
  std::int64_t chunk_ms = 200;
  std::int64_t chunk_delay_ms = 20;
  std::string pcm_key = "pcm_base64";
  bool both_pcm_keys = false;
  bool omit_sample_rate = false;
  std::int64_t rate_change_at = -1;
  std::int64_t rate_change_to = 0;
  std::int64_t break_after = -1;
  std::int64_t hang_after = -1;
  std::int64_t bad_base64_at = -1;
  bool no_done = false;
  bool event_lines = true;
  std::string done_form = "event";

  static StreamPlan from(const Json& b) {
    const Json& j = object_at(b, "stream");
    StreamPlan p;
    p.chunk_ms = std::max<std::int64_t>(1, int_at(j, "chunkMs", p.chunk_ms));
    p.chunk_delay_ms = std::max<std::int64_t>(0, int_at(j, "chunkDelayMs", p.chunk_delay_ms));
    p.pcm_key = string_at(j, "pcmKey", p.pcm_key);
    p.both_pcm_keys = bool_at(j, "bothPcmKeys", false);
    p.omit_sample_rate = bool_at(j, "omitSampleRate", false);
    p.rate_change_at = int_at(j, "rateChangeAtChunk", -1);
    p.rate_change_to = int_at(j, "rateChangeTo", 0);
    p.break_after = int_at(j, "breakAfterChunks", -1);
    p.hang_after = int_at(j, "hangAfterChunks", -1);
    p.bad_base64_at = int_at(j, "badBase64AtChunk", -1);
    p.no_done = bool_at(j, "noDone", false);
    p.event_lines = bool_at(j, "eventLines", true);
    p.done_form = string_at(j, "doneForm", p.done_form);
    return p;
  }
};

struct StreamState {
  StreamPlan plan;
  std::string pcm;
  std::uint32_t rate = 0;
  std::size_t chunk_bytes = 2;
  std::size_t next = 0;
  std::int64_t seq = 0;
};

std::string delta_event(const StreamState& st, std::string_view chunk) {
  const StreamPlan& p = st.plan;
  Json data{{"type", "speech.audio.delta"}, {"seq", st.seq}};
  const std::string b64 = st.seq == p.bad_base64_at ? "@@not*base64@@" : base64_encode(chunk);
  if (p.both_pcm_keys) {
    data["pcm_base64"] = b64;
    data["audio"] = b64;
  } else {
    data[p.pcm_key] = b64;
  }
  if (!p.omit_sample_rate) {
    const bool changed = p.rate_change_at >= 0 && st.seq >= p.rate_change_at;
    data["sample_rate"] = changed ? static_cast<std::uint64_t>(p.rate_change_to) : st.rate;
  }
  return std::string(p.event_lines ? "event: speech.audio.delta\n" : "") + "data: " + data.dump() +
         "\n\n";
}

std::string done_event(const StreamState& st) {
  if (st.plan.done_form == "[DONE]") return "data: [DONE]\n\n";
  const Json data{{"type", "speech.audio.done"}, {"chunks", st.seq}, {"sample_rate", st.rate}};
  return std::string(st.plan.event_lines ? "event: speech.audio.done\n" : "") +
         "data: " + data.dump() + "\n\n";
}

void send_stream(httplib::Response& res, std::shared_ptr<StreamState> st) {
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider("text/event-stream", [st](std::size_t, httplib::DataSink& sink) {
    const StreamPlan& p = st->plan;
    if (st->seq > 0 && p.chunk_delay_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(p.chunk_delay_ms));
    }
    if (st->seq == p.hang_after) hang_forever();
    if (st->seq == p.break_after) return false;  // drops the connection mid-body
    if (st->next < st->pcm.size()) {
      const auto chunk = std::string_view(st->pcm).substr(st->next, st->chunk_bytes);
      const std::string event = delta_event(*st, chunk);
      st->next += chunk.size();
      ++st->seq;
      return sink.write(event.data(), event.size());
    }
    if (!p.no_done) {
      const std::string event = done_event(*st);
      if (!sink.write(event.data(), event.size())) return false;
    }
    sink.done();
    return true;
  });
}

void speech(Server& s, const httplib::Request& req, httplib::Response& res, const Json& b) {
  const Json body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    send_error(res, 400, "invalid_request", "request body is not a JSON object");
    return;
  }
  if (!body.contains("model") || !body["model"].is_string()) {
    send_error(res, 400, "invalid_request", "`model` (text) is required");
    return;
  }
  if (!body.contains("input") || !body["input"].is_string()) {
    send_error(res, 400, "invalid_request", "`input` (text) is required");
    return;
  }
  const std::string id = body["model"].get<std::string>();
  const ModelEntry* model = s.find_model(id);
  if (model == nullptr) {
    send_error(res, 404, "model_not_found", "model not found: " + id);
    return;
  }
  if (body.contains("voice_ref")) {
    if (!body["voice_ref"].is_string()) {
      send_error(res, 400, "invalid_voice_ref", "`voice_ref` must be a text");
      return;
    }
    fs::path ref = body["voice_ref"].get<std::string>();
    if (ref.is_relative() && !s.config.voice_dir.empty()) ref = s.config.voice_dir / ref;
    if (auto ok = check_wav_file(ref); !ok) {
      send_error(
          res, 400, "invalid_voice_ref",
          "reference audio is not a readable WAV: " + ref.string() + " (" + ok.error() + ")");
      return;
    }
  }
  const std::string stream_format = string_at(body, "stream_format", "");
  const bool streamed = stream_format == "sse";
  if (!stream_format.empty() && !streamed) {
    send_error(res, 400, "invalid_request", "unsupported stream_format: " + stream_format);
    return;
  }
  const std::string format = string_at(body, "response_format", streamed ? "pcm" : "wav");
  if (streamed ? format != "pcm" : format != "wav" && format != "pcm") {
    send_error(res, 400, "unsupported_format",
               "unsupported response_format " + format + (streamed ? " for an SSE stream" : ""));
    return;
  }
  const std::string text = trim(body["input"].get<std::string>());
  if (text.empty()) {
    send_error(res, 400, "invalid_request", "`input` is empty");
    return;
  }

  if (s.residency.load(id)) {
    log_line("loaded model " + id + " (" + model->family + ", " + model->task + "/" + model->mode +
             ") from " + model->path);
  }
  std::string language = string_at(body, "language", "");
  if (language.empty()) language = string_at(object_at(body, "options"), "language", "");
  auto spoken = speak(text, espeak_voice_for(trim(language)));
  if (!spoken) {
    send_error(res, 500, "synthesis_failed", spoken.error());
    return;
  }
  const std::uint32_t rate = model_sample_rate(b, id);
  const auto samples = resample_linear(spoken->samples, spoken->sample_rate, rate);

  if (streamed) {
    auto st = std::make_shared<StreamState>();
    st->plan = StreamPlan::from(b);
    st->pcm = pcm_bytes(samples);
    st->rate = rate;
    st->chunk_bytes =
        std::max<std::size_t>(1, static_cast<std::size_t>(rate * st->plan.chunk_ms / 1000)) * 2;
    send_stream(res, std::move(st));
  } else if (format == "pcm") {
    res.status = 200;
    res.set_content(pcm_bytes(samples), "audio/pcm");
  } else {
    res.status = 200;
    res.set_content(wav_image(samples, rate), "audio/wav");
  }
}

void not_found(Server& s, const httplib::Request& req, httplib::Response& res) {
  journal(s, req);
  send_error(res, 404, "not_found", "no route for " + req.method + " " + req.path);
}

// ---- process ----------------------------------------------------------------------------------

// Ends the process when the parent that started it is gone, unless the behaviour file says
// "outliveParent": true at that moment.
void watch_parent(const fs::path& folder, pid_t parent) {
  std::thread([folder, parent] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (::getppid() == parent) continue;
      const auto b = read_behaviour(folder);
      if (b && bool_at(*b, "outliveParent", false)) {
        log_line("parent process gone; staying up");
        return;
      }
      log_line("parent process gone; exiting");
      std::_Exit(0);
    }
  }).detach();
}

void early_exit(const Json& settings) {
  const std::string out = string_at(settings, "stdout", "");
  const std::string err = string_at(settings, "stderr", "");
  {
    std::lock_guard lock(g_log_mutex);
    if (!out.empty()) std::fprintf(stdout, "%s\n", out.c_str());
    if (!err.empty()) std::fprintf(stderr, "%s\n", err.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
  }
  std::_Exit(static_cast<int>(int_at(settings, "exitCode", 1)));
}

int run(int argc, char** argv) {
  const pid_t parent = ::getppid();
  std::signal(SIGPIPE, SIG_IGN);

  auto server = std::make_unique<Server>();
  Server& s = *server;
  s.folder = program_folder();

  const auto behaviour = read_behaviour(s.folder);
  if (!behaviour) fail_start(2, behaviour.error());
  const Json& exit_settings = object_at(*behaviour, "earlyExit");
  if (!exit_settings.empty() && int_at(exit_settings, "afterMs", 0) <= 0) early_exit(exit_settings);

  auto args = parse_args(argc, argv);
  if (!args) fail_start(2, args.error());
  auto config = read_runtime_config(args->config);
  if (!config) fail_start(1, "cannot read the runtime configuration: " + config.error());
  s.config = std::move(*config);

  const std::string host = args->host.value_or(s.config.host);
  if (host != "127.0.0.1") fail_start(2, "this server binds 127.0.0.1 only, not " + host);
  const std::uint16_t port = args->port.value_or(s.config.port);
  const std::string backend = args->backend.value_or(s.config.backend);

  log_line("audiocpp_server stand-in: config=" + args->config.string() + " backend=" + backend +
           " device=" + std::to_string(args->device.value_or(s.config.device)) +
           " threads=" + std::to_string(args->threads.value_or(s.config.threads)) +
           " lazy_load=" + (s.config.lazy_load ? "true" : "false"));
  for (const auto& m : s.config.models) {
    log_line("registered model " + m.id + " (" + m.family + ", " + m.task + "/" + m.mode + ")");
  }

  httplib::Server http;
  http.new_task_queue = [] { return new httplib::ThreadPool(32); };
  const auto on = [&s](std::string key, auto fn) {
    return endpoint(s, std::move(key),
                    [&s, fn](const auto& req, auto& res, const Json& b) { fn(s, req, res, b); });
  };
  std::map<std::string, httplib::Server::Handler> routes{
      {"GET /health", on("GET /health", health)},
      {"GET /v1/models", on("GET /v1/models", list_models)},
      {"POST /v1/tasks/unload_models", on("POST /v1/tasks/unload_models", unload_models)},
      {"POST /v1/tasks/unload_all_models",
       on("POST /v1/tasks/unload_all_models", unload_all_models)},
      {"POST /v1/audio/speech", on("POST /v1/audio/speech", speech)},
      {"GET /v1/audio/voices", on("GET /v1/audio/voices", list_voices)},
  };
  for (const auto& [key, handler] : routes) {
    const auto space = key.find(' ');
    const std::string path = key.substr(space + 1);
    if (key.starts_with("GET ")) {
      http.Get(path, handler);
    } else {
      http.Post(path, handler);
    }
  }
  const auto fallback = [&s](const httplib::Request& req, httplib::Response& res) {
    not_found(s, req, res);
  };
  http.Get(".*", fallback);
  http.Post(".*", fallback);
  http.Put(".*", fallback);
  http.Delete(".*", fallback);
  http.Patch(".*", fallback);
  // The library refuses a POST that states no body length; such a request has an empty body.
  http.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "POST" || req.has_header("Content-Length") ||
        req.has_header("Transfer-Encoding")) {
      return httplib::Server::HandlerResponse::Unhandled;
    }
    const auto it = routes.find("POST " + req.path);
    if (it != routes.end()) {
      it->second(req, res);
    } else {
      fallback(req, res);
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  http.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    log_line(req.method + " " + req.path + " -> " + std::to_string(res.status));
  });

  int bound = port;
  if (port == 0) {
    bound = http.bind_to_any_port(host);
    if (bound <= 0) fail_start(1, "cannot bind " + host + " to a free port");
  } else if (!http.bind_to_port(host, port)) {
    fail_start(1, "cannot bind " + host + ":" + std::to_string(port) + " (address in use?)");
  }
  log_line("listening on http://" + host + ":" + std::to_string(bound) + " with " +
           std::to_string(s.config.models.size()) + " models");

  watch_parent(s.folder, parent);
  if (!exit_settings.empty()) {
    std::thread([exit_settings] {
      std::this_thread::sleep_for(std::chrono::milliseconds(int_at(exit_settings, "afterMs", 0)));
      early_exit(exit_settings);
    }).detach();
  }
  http.listen_after_bind();
  return 0;
}

}  // namespace
}  // namespace vantrel::standin

int main(int argc, char** argv) {
  return vantrel::standin::run(argc, argv);
}
