/*
 * Builds the application context: compiled-in defaults, the embedded front end, and a fixed
 * local-file scope made of the cache and data folders below the identifier, the executable's
 * folder and the home folder, each added only when the platform finds it.
 */
#include "shell/context.hpp"

#include "platform/paths.hpp"

namespace vantrel::shell {

AppContext generate_context() {
  AppContext ctx;
  if (auto cache = platform::user_cache_dir()) ctx.fixed_scope.push_back(*cache / ctx.identifier);
  if (auto data = platform::user_data_dir()) ctx.fixed_scope.push_back(*data / ctx.identifier);
  if (auto exe = platform::executable_path(); exe && exe->has_parent_path())
    ctx.fixed_scope.push_back(exe->parent_path());
  if (auto home = platform::home_dir()) ctx.fixed_scope.push_back(*home);
  ctx.assets = embedded_dist();
  return ctx;
}

}  // namespace vantrel::shell
