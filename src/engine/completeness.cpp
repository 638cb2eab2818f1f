/*
 * Decides whether the engine folder holds what the engine needs, from the presence and names of
 * files and folders only. check_engine_completeness fills one flag per part: two executables
 * tested by existence, the ggml and runtime libraries by a name test over the folder's regular
 * files, and the model_specs and tools folders by being non-empty. list_missing_engine_parts turns
 * false flags into labels for messages.
 */
#include "engine/completeness.hpp"

#include <string_view>
#include <system_error>

#include "core/json_fwd.hpp"
#include "platform/ascii.hpp"

namespace vantrel {

namespace {

namespace fs = std::filesystem;

// status follows links; any error, including a missing entry, gives false.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// The first regular file directly in `dir` (links not followed) whose name, valid UTF-8 with
// A-Z lower-cased, satisfies `test`.
template <class Test>
bool has_file_named(const fs::path& dir, Test test) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  // An error while advancing ends the search with false, even if a match might have come later.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code type_ec;
    if (!fs::is_regular_file(it->symlink_status(type_ec)) || type_ec) continue;
    const std::string name = it->path().filename().native();
    if (!json::is_valid_utf8(name)) continue;
    // Names are lower-cased in ASCII only before the test, so "GGML-Base.DLL" matches the ggml
    // test.
    if (test(std::string_view(platform::ascii_lower(name)))) return true;
  }
  return false;
}

}  // namespace

bool dir_has_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  return !ec && it != fs::directory_iterator();
}

EngineCompleteness check_engine_completeness(const fs::path& engine_dir) {
  EngineCompleteness c;
  c.hasExe = entry_exists(engine_dir / "audiocpp_server.exe") &&
             entry_exists(engine_dir / "audiocpp_cli.exe");
  c.hasGgml = has_file_named(engine_dir, [](std::string_view name) {
    return name.starts_with("ggml") && name.ends_with(".dll");
  });
  c.hasRuntime = has_file_named(
      engine_dir, [](std::string_view name) { return name.starts_with("vcruntime140"); });
  c.hasModelSpecs = dir_has_entries(engine_dir / "model_specs");
  c.hasTools = dir_has_entries(engine_dir / "tools");
  // hasRuntime is not part of complete; a missing runtime only shows in the list of missing parts.
  c.complete = c.hasExe && c.hasGgml && c.hasModelSpecs && c.hasTools;
  return c;
}

std::vector<std::string> list_missing_engine_parts(const EngineCompleteness& c) {
  std::vector<std::string> missing;
  if (!c.hasExe) missing.emplace_back("引擎主程序（audiocpp_server.exe / audiocpp_cli.exe）");
  if (!c.hasGgml) missing.emplace_back("ggml 计算后端（ggml*.dll）");
  if (!c.hasRuntime) missing.emplace_back("MSVC 运行时（vcruntime140*.dll）");
  if (!c.hasModelSpecs) missing.emplace_back("model_specs/ 模型规格目录");
  if (!c.hasTools) missing.emplace_back("tools/ 工具目录");
  return missing;
}

}  // namespace vantrel
