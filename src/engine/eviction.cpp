/*
 * Unloads the previously recorded model and reads each unload reply to decide whether it has left
 * memory. After the first unload, at most one retry follows a pause of kEvictionRetryWait, if the
 * deadline has not passed. If the model is still reported resident, every model is unloaded and
 * one last unload of the id decides the outcome. Any server-call error ends the eviction with that
 * error.
 */
#include "engine/eviction.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace vantrel {
namespace {

bool listed(const std::vector<std::string>& ids, const std::string& id) {
  return std::ranges::find(ids, id) != ids.end();
}

// The reply lists the id as unloaded but not as not found: the model is still in memory.
bool says_resident(const UnloadResponse& reply, const std::string& id) {
  return listed(reply.unloaded, id) && !listed(reply.not_found, id);
}

}  // namespace

Result<EvictionOutcome> evict_previous_model(const ServerClient& client, Clock& clock,
                                             std::string_view new_id,
                                             const std::optional<std::string>& previous) {
  // Nothing is evicted when no model is recorded or the same id is requested again.
  if (!previous || *previous == new_id) return EvictionOutcome{};
  const std::string& id = *previous;
  const auto deadline = clock.steady_now() + kEvictionDeadline;
  const std::vector<std::string> ids{id};

  for (int attempt = 1;; ++attempt) {
    auto reply = unload_models(client, ids);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!says_resident(*reply, id)) return EvictionOutcome{id};
    // attempt > 1 caps this at two unloads; the deadline only skips the second one when the first
    // reply came after it.
    if (attempt > 1 || clock.steady_now() >= deadline) break;
    clock.sleep_for(kEvictionRetryWait);
  }

  if (auto all = unload_all_models(client); !all) return std::unexpected(std::move(all.error()));
  auto last = unload_models(client, ids);
  if (!last) return std::unexpected(std::move(last.error()));
  // In this last check any listing under unloaded counts as resident, even when the id is also
  // under not_found.
  if (listed(last->unloaded, id))
    return std::unexpected(AppError(
        ErrorKind::EngineStart,
        fmt::format(
            "模型 {} 卸载后仍显示为常驻，显存可能未释放。为避免新旧模型同时占用显存（会直接 "
            "OOM），已中止本次加载 —— 请在「设置 · 推理服务」里重启服务后再试。",
            id)));
  return EvictionOutcome{id};
}

}  // namespace vantrel
