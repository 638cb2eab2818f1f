/*
 * Derives each fixed folder of a run from one root folder; app_paths_for_root is the only builder,
 * joining a fixed name onto the root for every field except the root itself.
 */
#pragma once

#include <filesystem>

namespace vantrel {

// The root folder and the fixed folders under it.
struct AppPaths {
  std::filesystem::path root;
  std::filesystem::path engine;
  std::filesystem::path engines;
  std::filesystem::path models;
  std::filesystem::path cache;
  std::filesystem::path output;
  std::filesystem::path history;
  std::filesystem::path voices;
  std::filesystem::path logs;
  std::filesystem::path config;
};

// Aggregate initialisation by position: the list must follow the fields' declaration order, or a
// path lands in the wrong member.
inline AppPaths app_paths_for_root(const std::filesystem::path& root) {
  return {root,           root / "engine", root / "engines", root / "models",
          root / "cache", root / "output", root / "history", root / "voices",
          root / "logs",  root / "config"};
}

}  // namespace vantrel
