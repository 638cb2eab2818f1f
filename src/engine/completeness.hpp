#pragma once

// Whether the engine folder holds what the engine needs to run, told from names alone.

#include <filesystem>
#include <string>
#include <vector>

#include "core/json_record.hpp"

namespace vantrel {

struct EngineCompleteness {
  bool complete = false;  // hasExe, hasGgml, hasModelSpecs and hasTools
  bool hasExe = false;
  bool hasGgml = false;
  bool hasRuntime = false;
  bool hasModelSpecs = false;
  bool hasTools = false;

  friend bool operator==(const EngineCompleteness&, const EngineCompleteness&) = default;
};

// Never fails: a file-system error counts as absence of what was being tested.
EngineCompleteness check_engine_completeness(const std::filesystem::path& engine_dir);

// One label per false flag other than `complete`, in the record's order.
std::vector<std::string> list_missing_engine_parts(const EngineCompleteness& c);

// True when `dir` can be listed and the listing yields at least one item.
bool dir_has_entries(const std::filesystem::path& dir);

}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<EngineCompleteness> {
  using C = EngineCompleteness;
  static constexpr std::string_view name = "EngineCompleteness";
  static constexpr auto fields = std::tuple{
      required("complete", &C::complete),
      required("hasExe", &C::hasExe),
      required("hasGgml", &C::hasGgml),
      required("hasRuntime", &C::hasRuntime),
      required("hasModelSpecs", &C::hasModelSpecs),
      required("hasTools", &C::hasTools),
  };
};

}  // namespace vantrel::json
