// vantrel-engine-folder --out DIR --server PATH --cli PATH [--models-dir DIR --packages id1,id2]
//
// Builds a complete engine folder in DIR from the two stand-in engine programs, and with
// --models-dir writes placeholder files for the listed packages so that they count as installed.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/engine_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantrel;

// Printed to stderr with exit status 2 for any argument error. Later failures go through fail and
// exit with 1.
constexpr std::string_view kUsage =
    "usage: vantrel-engine-folder --out DIR --server PATH --cli PATH "
    "[--models-dir DIR --packages id1,id2,...]\n";

// Splits on commas and drops empty pieces, so "a,,b," gives {"a", "b"} and an empty list gives no
// ids.
std::vector<std::string> split_ids(std::string_view list) {
  std::vector<std::string> ids;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view id = list.substr(0, comma);
    if (!id.empty()) ids.emplace_back(id);
    // With no comma left, substr(0, npos) has already taken the rest of the list.
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return ids;
}

// Returns 1 so main can write return fail(...) in a single step.
int fail(const std::string& text) {
  std::fprintf(stderr, "vantrel-engine-folder: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> out, server, cli, models_dir;
  std::optional<std::string> packages;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Every option takes a value, so a flag in the last position has no value and is a usage
    // error.
    if (i + 1 >= argc) {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
    // Advancing i here makes the loop skip the value. If a flag is repeated, its last value wins.
    const char* value = argv[++i];
    if (arg == "--out") {
      out = value;
    } else if (arg == "--server") {
      server = value;
    } else if (arg == "--cli") {
      cli = value;
    } else if (arg == "--models-dir") {
      models_dir = value;
    } else if (arg == "--packages") {
      packages = value;
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  // --models-dir and --packages must be given together or not at all.
  if (!out || !server || !cli || models_dir.has_value() != packages.has_value()) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  std::error_code ec;
  // ec keeps filesystem errors from throwing, so an unreadable path is reported as not a file.
  for (const fs::path* program : {&*server, &*cli})
    if (!fs::is_regular_file(*program, ec)) return fail("not a file: " + program->string());

  // The manifests are loaded once and passed to both the folder build and the package install.
  auto manifests = fakes::shipped_manifests();
  if (!manifests) return fail(manifests.error().message());

  fakes::EngineFolderOptions options;
  options.out = *out;
  options.server_exe = *server;
  options.cli_exe = *cli;
  if (auto built = fakes::build_engine_folder(options, *manifests); !built)
    return fail(built.error().message());

  if (models_dir) {
    auto folders =
        fakes::install_placeholder_packages(*models_dir, split_ids(*packages), *manifests);
    if (!folders) return fail(folders.error().message());
    // On success, one "package" line is printed per folder returned, and the "engine" line is
    // printed last.
    for (const fs::path& folder : *folders) std::printf("package %s\n", folder.string().c_str());
  }
  std::printf("engine %s\n", out->string().c_str());
  return 0;
}
