#include "engine/upstream_info.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/fs.hpp"

namespace vantrel {

Result<UpstreamInfo> read_upstream_info(EngineRuntime& engine) {
  const std::filesystem::path path = engine.paths.engine / "version.json";
  auto text = platform::read_file(path);
  if (!text)
    return std::unexpected(AppError(
        ErrorKind::RuntimeIncomplete,
        fmt::format(
            "读取引擎版本信息失败 {}：{}（请先执行 node scripts/fetch-engine 归位引擎资源）",
            utf8_lossy(path.native()), AppError::io(text.error()).payload())));
  auto info = json::from_text<UpstreamInfo>(*text);
  if (!info)
    return std::unexpected(AppError(ErrorKind::RuntimeIncomplete,
                                    fmt::format("解析引擎版本信息失败 {}：{}",
                                                utf8_lossy(path.native()), info.error().message)));
  engine.upstream = *info;
  return std::move(*info);
}

}  // namespace vantrel
