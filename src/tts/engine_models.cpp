/*
 * Implements the model commands and the runtime status report on top of the engine. A load checks
 * that a server runs and that the id is listed in a family manifest before claiming the server for
 * that model; an unload turns the server's outcome into UnloadReply text. The status report starts
 * from the stored app config, lets fill_engine_status add the engine-side part, and only when the
 * service is ready with a resident model reads the manifests again to describe that model. The
 * voice list starts from the manifest voices and merges in the server's own list only when a live
 * server answers with a readable 2xx body.
 */
#include "tts/engine_models.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/config_store.hpp"
#include "core/json.hpp"
#include "core/json_tree.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "engine/engine_operations.hpp"
#include "engine/server_client.hpp"
#include "engine/server_process.hpp"
#include "engine/upstream_info.hpp"
#include "models/registry.hpp"
#include "tts/prepare.hpp"

namespace vantrel {
namespace {

// Linear search over every family's models for the first entry with `id`; when `family` is given
// it also receives the manifest holding that entry. Returns null when nothing matches, and
// `family` is then left untouched.
const FamilyModelEntry* find_model(const std::vector<FamilyManifest>& manifests,
                                   std::string_view id, const FamilyManifest** family = nullptr) {
  for (const FamilyManifest& m : manifests)
    for (const FamilyModelEntry& e : m.models)
      if (e.id == id) {
        if (family != nullptr) *family = &m;
        return &e;
      }
  return nullptr;
}

// `with_success` adds "success": true. unload_model passes true and unload_all passes false, so
// only a single-model unload reports success when no server ran.
std::string not_running_reply(bool with_success) {
  UnloadReply reply;
  reply.not_running = true;
  if (with_success) reply.success = true;
  return json::to_text(reply);
}

// The status report's part read in one hold of the engine lock: the version record, the
// server's health, the resident model and, without a configured budget, the device budget.
void fill_engine_status(Engine& engine, Environment& env, const AppConfig& config,
                        RuntimeStatus& status) {
  // The backend is passed only when no budget is configured (0), which asks the reading for the
  // device budget; otherwise the configured budget that runtime_status already stored is kept.
  std::optional<Backend> budget_backend;
  if (config.vramBudgetMb == 0) budget_backend = config.backend;
  EngineStatusReading reading = read_engine_status(engine, env, budget_backend);
  if (reading.upstream) status.upstream = std::move(*reading.upstream);
  // With no running server the status keeps runtime_status's defaults: service "down", state
  // "serviceDown" and no model id.
  if (!reading.running) return;
  // Set before the health checks, so a failed or unhealthy server still reports which model it
  // holds, next to the error.
  status.model_id = reading.loaded_model;
  const Result<HealthResponse>& health = *reading.health;
  if (!health) {
    status.error = "推理服务未响应健康检查：" + app_error_display(health.error());
    return;
  }
  if (!reading.healthy) {
    status.error = "推理服务健康检查未通过（status=" + health->status + "）";
    return;
  }
  // "modelReady" when the server holds a model, "serviceReady" when it runs healthy but empty.
  status.service = "ready";
  status.state = reading.loaded_model ? "modelReady" : "serviceReady";
  if (reading.device_budget_mb) status.mem_budget_mb = *reading.device_budget_mb;
}

}  // namespace

Result<ModelLoadReply> load_model(const EngineContext& context, std::string_view model_id) {
  Engine& engine = context.engine;
  if (auto settings = settings_with_running_server(context); !settings)
    return std::unexpected(settings.error());
  auto manifests = load_family_manifests(family_registry_dir(engine.paths()));
  if (!manifests) return std::unexpected(manifests.error());
  if (find_model(*manifests, model_id) == nullptr)
    return std::unexpected(
        AppError(ErrorKind::ModelNotFound,
                 std::string(model_id) + "（未在 engines/registry/*.json 中登记）"));
  if (auto claimed = claim_server_for_model(engine, context.env, model_id); !claimed)
    return std::unexpected(claimed.error());
  return ModelLoadReply{};
}

Result<std::string> unload_model(Engine& engine, Environment& env, std::string_view model_id) {
  // An empty optional means no server ran; that is answered as notRunning together with success.
  auto unloaded = unload_model_on_server(engine, env, model_id, true);
  if (!unloaded) return std::unexpected(unloaded.error());
  if (!*unloaded) return not_running_reply(true);
  return json::to_text(UnloadReply{std::move((*unloaded)->not_found), std::nullopt, true,
                                   std::move((*unloaded)->unloaded)});
}

Result<std::string> unload_all(Engine& engine, Environment& env) {
  auto outcome = unload_all_on_server(engine, env);
  if (!outcome) return std::unexpected(outcome.error());
  // Same not-running answer as unload_model, but without "success".
  if (!outcome->running) return not_running_reply(false);
  std::vector<std::string> recorded;
  // The list holds at most one name, the resident model the engine forgot.
  if (outcome->forgotten) recorded.push_back(std::move(*outcome->forgotten));
  return json::to_text(UnloadReply{std::nullopt, std::nullopt, std::nullopt, std::move(recorded)});
}

// Example: 1.5 GB becomes round(1536.0) = 1536 MB; 0.00048828125 GB becomes round(0.5) = 1,
// because halves round away from zero.
std::uint64_t vram_mb_of(std::optional<double> vram_gb) {
  if (!vram_gb) return 0;
  const double mb = std::round(*vram_gb * 1024.0);
  // Written as a negated comparison so NaN, which compares false, lands here together with
  // negative values.
  if (!(mb >= 0)) return 0;
  // 2^64 is the first value that does not fit, so positive infinity also yields the maximum here.
  if (mb >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(mb);
}

RuntimeStatus runtime_status(Engine& engine, Environment& env, const ConfigPath& config_path) {
  const AppConfig config = load_app_config(config_path.path);
  RuntimeStatus status;
  // An Auto backend is reported as null; any other backend as its enum text.
  status.backend = config.backend == Backend::Auto
                       ? std::nullopt
                       : std::optional<std::string>(json::enum_text(config.backend));
  status.device = config.deviceIndex;
  status.max_loaded_models = config.maxLoadedModels;
  status.mem_budget_mb = config.vramBudgetMb;
  status.state = "serviceDown";

  // The manifests are read after the engine lock is released.
  fill_engine_status(engine, env, config, status);
  // Only a ready service with a resident model gets a loaded-model entry; otherwise loaded_models
  // stays empty and memUsedMb stays 0.
  if (status.service != "ready" || !status.model_id) return status;

  LoadedModelInfo info;
  info.model_id = *status.model_id;
  auto manifests = load_family_manifests(family_registry_dir(engine.paths()));
  const FamilyManifest* family = nullptr;
  // If the manifests cannot be read or do not list the model, the entry is still added, with empty
  // family and quant and 0 MB.
  if (manifests) {
    if (const FamilyModelEntry* e = find_model(*manifests, info.model_id, &family)) {
      info.family = family->family;
      info.quant = std::string(json::enum_text(e->quant));
      info.vram_mb = vram_mb_of(e->vramGb);
    }
  }
  status.mem_used_mb = info.vram_mb;
  status.loaded_models.push_back(std::move(info));
  return status;
}

std::string serialize_runtime_status(const RuntimeStatus& s) {
  return json::to_text(s);
}

std::vector<EngineVoice> list_engine_voices(Engine& engine, Environment& env,
                                            std::string_view model_id) {
  std::vector<EngineVoice> voices;
  // A manifest read failure leaves the list empty but still asks the server.
  if (auto manifests = load_family_manifests(family_registry_dir(engine.paths())))
    voices = manifest_voices(*manifests, model_id);
  const std::optional<ServerClient> client = live_server_client(engine, env);
  if (!client) return voices;

  log_info("http", "→ GET /v1/audio/voices (model=" + std::string(model_id) + ")");
  HttpRequest request = server_request(
      *client, "GET", client->base_url + "/v1/audio/voices?model=" + form_encode(model_id));
  request.total_timeout = kVoiceListTimeout;
  auto reply = send_server_request(*client, std::move(request));
  if (!reply) return voices;
  // A non-2xx status goes through map_server_error with the body only when it was read without
  // error; the resulting error is discarded and the manifest voices are returned.
  if (reply->status < 200 || reply->status > 299) {
    (void)map_server_error(reply->status, reply->body_error ? "" : std::string_view(reply->body),
                           "GET /v1/audio/voices");
    return voices;
  }
  if (reply->body_error) return voices;
  // The body is decoded as UTF-8 with invalid bytes replaced, so both the log preview and the
  // parser get valid text.
  const std::string body = utf8_lossy(reply->body);
  log_info("http", "← GET /v1/audio/voices (model=" + std::string(model_id) +
                       ") body=" + preview_body(body));
  auto parsed = json::parse_value(body);
  if (!parsed) return voices;
  return merge_voices(std::move(voices), parse_voice_list_reply(*parsed));
}

}  // namespace vantrel
