// Every record the page reads, written by the core's own writers: once with every value present
// and once with every value absent. The page's copy (web/src/api/core-records.json) must be this
// text, and the page's type test reads it. Every command of the table that answers the page with
// a value has its reply here.
#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/history.hpp"
#include "commands/tts.hpp"
#include "commands/voices.hpp"
#include "core/app_config.hpp"
#include "core/json.hpp"
#include "engine/bootstrap.hpp"
#include "engine/completeness.hpp"
#include "engine/devices.hpp"
#include "engine/engine_service.hpp"
#include "engine/kernels.hpp"
#include "engine/release_archive.hpp"
#include "engine/server_process.hpp"
#include "engine/system_info.hpp"
#include "library/history.hpp"
#include "models/catalog.hpp"
#include "models/download.hpp"
#include "models/manifest.hpp"
#include "models/models_folder.hpp"
#include "models/remote_sizes.hpp"
#include "platform/fs.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_dir.hpp"
#include "tts/engine_models.hpp"
#include "tts/prepare.hpp"
#include "tts/synthesis.hpp"
#include "tts/voices.hpp"

namespace vantrel {
namespace {

enum class Fill { Present, Absent };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

// A value of `T`: with `Present` every optional is set, with `Absent` every optional is empty.
// Lists and maps hold one element, itself present or absent. A free JSON value is an empty object
// either way: what it holds is not the record's to say.
template <class T>
T sample(Fill fill) {
  const bool present = fill == Fill::Present;
  if constexpr (std::is_same_v<T, std::string>) {
    return present ? "text" : "";
  } else if constexpr (std::is_same_v<T, bool>) {
    return present;
  } else if constexpr (std::is_enum_v<T>) {
    return T{};
  } else if constexpr (std::is_arithmetic_v<T>) {
    return static_cast<T>(present ? 1 : 0);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return json::Value::object();
  } else if constexpr (IsOptional<T>::value) {
    if (!present) return std::nullopt;
    return sample<typename T::value_type>(fill);
  } else if constexpr (IsVector<T>::value) {
    return T{sample<typename T::value_type>(fill)};
  } else if constexpr (IsMap<T>::value) {
    return T{{"key", sample<typename T::mapped_type>(fill)}};
  } else {
    static_assert(json::DescribedRecord<T>, "a record the page reads is a described record");
    T record{};
    std::apply(
        [&](const auto&... field) {
          ((record.*(field.member) =
                sample<std::remove_cvref_t<decltype(record.*(field.member))>>(fill)),
           ...);
        },
        json::Record<T>::fields);
    return record;
  }
}

// The two samples of `T`, as the core writes them.
template <class T>
std::pair<std::string, std::string> written() {
  return {json::to_text(sample<T>(Fill::Present)), json::to_text(sample<T>(Fill::Absent))};
}

// The reply of a command that answers no value, whatever it did.
std::pair<std::string, std::string> no_value() {
  const std::string written = record_result_to_reply(Result<void>{}).body;
  return {written, written};
}

std::pair<std::string, std::string> streamed_replies() {
  StreamedReply finished{false, sample<SynthesisResult>(Fill::Present), 1};
  StreamedReply cancelled{true, sample<SynthesisResult>(Fill::Absent), 0};
  return {serialize_streamed_reply(finished), serialize_streamed_reply(cancelled)};
}

// The status events as the engine service sends them: ready with an error text, and down.
std::pair<std::string, std::string> status_events() {
  fakes::RecordingEvents events;
  emit_engine_status(events, "ready", "text");
  emit_engine_status(events, "down");
  const auto sent = events.events();
  return {sent.at(0).payload_json, sent.at(1).payload_json};
}

// Command replies by command name, event payloads by event name.
std::vector<std::pair<std::string_view, std::pair<std::string, std::string>>> page_records() {
  return {
      {"config_get", written<AppConfig>()},
      {"config_set", written<AppConfig>()},
      {"system_env_check", written<SystemEnvReport>()},
      {"open_in_explorer", no_value()},
      {"engine_is_complete", written<EngineCompleteness>()},
      {"engine_bootstrap", written<BootstrapReport>()},
      {"engine_platform", written<EnginePlatform>()},
      {"engine_kernels", written<std::vector<KernelSpec>>()},
      {"engine_kernel_install", written<KernelInstallReport>()},
      {"engine_backends", written<std::vector<BackendDevices>>()},
      {"engine_runtime_info", written<EngineRuntimeInfo>()},
      {"engine_server_log", written<EngineServerLog>()},
      {"engine_start", written<EngineStartInfo>()},
      {"engine_stop", written<EngineStopResult>()},
      {"engine_restart", written<EngineStartInfo>()},
      {"tts_list_families", written<std::vector<FamilyManifest>>()},
      {"tts_list_models", written<std::vector<FamilyModelEntry>>()},
      {"models_catalog", written<std::vector<ModelCatalogEntry>>()},
      {"models_remote_sizes", written<RemoteSizesResult>()},
      {"models_dir_info", written<ModelsDirInfo>()},
      {"models_set_dir", written<ModelsDirInfo>()},
      {"model_download", written<ModelDownloadResult>()},
      {"model_verify", written<ModelVerifyResult>()},
      {"model_remove", written<ModelRemoveResult>()},
      {"model_import", written<ModelImportResult>()},
      {"tts_list_voices", written<std::vector<EngineVoice>>()},
      {"tts_model_load", written<ModelLoadReply>()},
      {"tts_model_unload", written<UnloadReply>()},
      {"tts_model_unload_all", written<UnloadReply>()},
      {"runtime_status", written<RuntimeStatus>()},
      {"tts_synthesize", written<SynthesisResult>()},
      {"tts_synthesize_stream", streamed_replies()},
      {"tts_cancel", written<TtsCancelReply>()},
      {"history_list", written<std::vector<HistoryEntry>>()},
      {"history_get", written<HistoryEntry>()},
      {"history_audio_path", written<std::string>()},
      {"history_rename", written<HistorySuccessReply>()},
      {"history_delete", written<HistoryDeleteReply>()},
      {"history_clear", written<HistorySuccessReply>()},
      {"voices_list", written<VoiceList>()},
      {"voices_save", written<VoiceReply>()},
      {"voices_update", written<VoiceReply>()},
      {"voices_delete", written<VoiceReply>()},
      {"tts://state", written<TtsStateEvent>()},
      {"tts://progress", written<TtsProgressEvent>()},
      {"engine://status", status_events()},
      {"engine://bootstrap", written<InstallProgress>()},
      {"engine://kernel", written<InstallProgress>()},
      {"model://download", written<DownloadProgressEvent>()},
  };
}

// One name a line with its two samples, so that a change shows as a short difference.
std::string records_text() {
  std::string text = "{\n";
  const auto records = page_records();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& [name, samples] = records[i];
    text += "  \"" + std::string(name) + "\": [\n    " + samples.first + ",\n    " +
            samples.second + "\n  ]" + (i + 1 < records.size() ? ",\n" : "\n");
  }
  return text + "}\n";
}

TEST(PageRecords, ThePageHoldsTheCoresRecords) {
  const std::string expected = records_text();
  auto held = platform::read_file(VANTREL_PAGE_RECORDS);
  if (held && *held == expected) return;
  std::ofstream("core-records.json", std::ios::binary) << expected;
  ADD_FAILURE() << "the core's records differ from " << VANTREL_PAGE_RECORDS
                << ": the core's text is in core-records.json of the test's folder; bring the "
                   "page's copy and its types (web/src/api/types.ts) to it";
}

// The commands of the table whose replies the page does not read: those that answer only the
// refusal of a command not implemented, and those the page has no binding for.
constexpr std::array<std::string_view, 4> kRefusedCommands{"voices_sync", "audio_resample",
                                                           "audio_save", "model_cancel"};
constexpr std::array<std::string_view, 2> kUnboundCommands{"get_app_paths", "audio_probe"};

bool listed(std::span<const std::string_view> names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

TEST(PageRecords, EveryCommandThatAnswersAValueHasItsReplyHere) {
  std::set<std::string_view> sampled;
  for (const auto& [name, samples] : page_records())
    if (!name.contains("://")) sampled.insert(name);
  TempDir dir;
  fakes::FakeEnvironment fake;
  fakes::RecordingEvents events;
  AppState state{app_paths_for_root(dir.path()), fake.env, events};

  std::set<std::string_view> table;
  for (const Command& command : command_table()) {
    table.insert(command.name);
    const bool refused = listed(kRefusedCommands, command.name);
    EXPECT_EQ(int{sampled.contains(command.name)} + int{refused} +
                  int{listed(kUnboundCommands, command.name)},
              1)
        << command.name
        << ": its reply belongs in page_records(), unless the page does not read it (then the "
           "command belongs in one of the lists above)";
    if (refused) {
      EXPECT_EQ(command.handler(state, CommandArgs(command.name)),
                error_reply(AppError::not_implemented(std::string(command.name))));
    }
  }
  for (const auto names : {std::span<const std::string_view>(kRefusedCommands),
                           std::span<const std::string_view>(kUnboundCommands)})
    sampled.insert(names.begin(), names.end());
  for (std::string_view name : sampled)
    EXPECT_TRUE(table.contains(name)) << name << " is not a command of the table";
}

}  // namespace
}  // namespace vantrel
