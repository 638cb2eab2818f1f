/*
 * Reads engine/version.json into an UpstreamInfo, turning a read or parse failure into a
 * RuntimeIncomplete error that names the file; read_upstream_info also keeps a successful record
 * in the engine state.
 */
#include "engine/upstream_info.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"

namespace vantrel {

Result<UpstreamInfo> load_upstream_info(const std::filesystem::path& engine_dir) {
  const std::filesystem::path path = engine_dir / "version.json";
  auto text = platform::read_file(path);
  // Both failures carry RuntimeIncomplete; the read failure adds the io payload of its error code.
  if (!text)
    return std::unexpected(AppError(
        ErrorKind::RuntimeIncomplete,
        fmt::format(
            "读取引擎版本信息失败 {}：{}（请先执行 node scripts/fetch-engine 归位引擎资源）",
            path_text(path), AppError::io(text.error()).payload())));
  auto info = json::from_text<UpstreamInfo>(*text);
  if (!info)
    return std::unexpected(AppError(
        ErrorKind::RuntimeIncomplete,
        fmt::format("解析引擎版本信息失败 {}：{}", path_text(path), info.error().message)));
  return std::move(*info);
}

Result<UpstreamInfo> read_upstream_info(EngineRuntime& engine) {
  auto info = load_upstream_info(engine.paths.engine);
  if (info) engine.upstream = *info;
  return info;
}

}  // namespace vantrel
