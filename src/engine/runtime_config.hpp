#pragma once

// The engine server's settings file, cache/server.runtime.json: the template it starts from, the
// installed packages it lists and the thread count it is given.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_config.hpp"
#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "core/json_tree.hpp"
#include "engine/engine_state.hpp"

namespace vantrel {

// One model the server registers.
struct ServerModelEntry {
  std::string id;
  std::string family;
  std::string path;
  std::string task;
  std::string mode;
  std::optional<json::Value> default_request_options;
  std::optional<std::string> default_voice_preset;
  std::optional<std::vector<std::string>> voice_presets;

  friend bool operator==(const ServerModelEntry&, const ServerModelEntry&) = default;
};

// The server's settings file; also the form of the template it is built from.
struct ServerRuntimeConfig {
  std::string host;
  std::uint16_t port = 0;
  std::string backend;
  std::int32_t device = 0;
  std::uint32_t threads = 0;
  bool lazy_load = false;
  std::uint32_t max_loaded_models = 0;
  std::uint64_t idle_unload_ms = 0;
  std::uint64_t min_free_memory_mb = 0;
  std::uint64_t busy_timeout_ms = 0;
  std::string voice_dir;
  std::vector<ServerModelEntry> models;
  bool ui_management = false;  // absent when read: false

  friend bool operator==(const ServerRuntimeConfig&, const ServerRuntimeConfig&) = default;
};

// The file's text: pretty, members in declared order, `ui_management` only when true and the
// optional members of a model only when present.
std::string server_runtime_config_text(const ServerRuntimeConfig& config);

// Writes <cache>/server.runtime.json for a server start on `port` and stores its path in
// `engine.runtime_config_path`. Errors: Config (manifests or catalogue), Io (folder, write,
// rename).
Result<std::filesystem::path> render_server_runtime_config(EngineRuntime& engine,
                                                           const AppConfig& config,
                                                           const std::filesystem::path& models_dir,
                                                           std::uint16_t port);

// The server's thread count: `configured` when not 0, else the physical cores, else the
// logical processors, else 4.
std::uint32_t default_thread_count(std::uint32_t configured);
std::uint32_t default_thread_count(std::uint32_t configured, std::uint32_t physical_cores,
                                   std::uint32_t logical_processors);

// The path as text (invalid sequences replaced), without a leading \\?\ and with every
// backslash turned into a forward slash.
std::string strip_verbatim_prefix(const std::filesystem::path& path);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<ServerModelEntry> {
  using C = ServerModelEntry;
  static constexpr std::string_view name = "ServerModelEntry";
  static constexpr auto fields = std::tuple{
      required("id", &C::id),
      required("family", &C::family),
      required("path", &C::path),
      required("task", &C::task),
      required("mode", &C::mode),
      optional("default_request_options", &C::default_request_options).omit_if_none(),
      optional("default_voice_preset", &C::default_voice_preset).omit_if_none(),
      optional("voice_presets", &C::voice_presets).omit_if_none(),
  };
};

template <>
struct Record<ServerRuntimeConfig> {
  using C = ServerRuntimeConfig;
  static constexpr std::string_view name = "ServerRuntimeConfig";
  static constexpr auto fields = std::tuple{
      required("host", &C::host),
      required("port", &C::port),
      required("backend", &C::backend),
      required("device", &C::device),
      required("threads", &C::threads),
      required("lazy_load", &C::lazy_load),
      required("max_loaded_models", &C::max_loaded_models),
      required("idle_unload_ms", &C::idle_unload_ms),
      required("min_free_memory_mb", &C::min_free_memory_mb),
      required("busy_timeout_ms", &C::busy_timeout_ms),
      required("voice_dir", &C::voice_dir),
      required("models", &C::models),
      defaulted("ui_management", &C::ui_management).omit_if_default(),
  };
};

}  // namespace vantrel::json
