/*
 * Holds the page's commands as a constexpr array of name, argument specs and handler, checked at
 * compile time, and hands it to the router as a span. Commands that have no handler yet point at
 * not_implemented, so the page gets a NotImplemented error naming them rather than an unknown
 * command.
 */
#include "commands/command_table.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "commands/audio.hpp"
#include "commands/config.hpp"
#include "commands/engine.hpp"
#include "commands/history.hpp"
#include "commands/model_download.hpp"
#include "commands/models.hpp"
#include "commands/models_list.hpp"
#include "commands/models_remote_sizes.hpp"
#include "commands/system.hpp"
#include "commands/tts.hpp"
#include "commands/voices.hpp"
#include "tts/request.hpp"

namespace vantrel {
namespace {

// Answers the NotImplemented error whose text is the command's name.
CommandReply not_implemented(AppState&, const CommandArgs& args) {
  // The error text is the called name, for example "voices_sync".
  return error_reply(AppError::not_implemented(std::string(args.command())));
}

using namespace arg;

// Each entry gives the command name, its argument specs by page-side key (text, text_list, record,
// channel and so on) and its handler. The keys match those the handlers read, such as "id" or
// "request". The size must equal the entry count. With fewer entries, the remaining slots are
// value-initialized with an empty name and a null handler, which table_is_sound rejects. With more
// entries, the array does not compile. audio_resample, audio_save and model_cancel declare their
// arguments but still route to not_implemented.
constexpr std::array<Command, 49> kCommands{{
    {"config_get", {}, handle_config_get},
    {"config_set", {any_value("patch")}, handle_config_set},
    {"history_list", {any_value("query")}, handle_history_list},
    {"history_get", {text("id")}, handle_history_get},
    {"history_audio_path", {text("id")}, handle_history_audio_path},
    {"history_rename", {text("id"), text("textDigest")}, handle_history_rename},
    {"history_delete", {text_list("ids")}, handle_history_delete},
    {"history_clear", {}, handle_history_clear},
    {"tts_list_models", {text("family")}, handle_tts_list_models},
    {"tts_list_families", {}, handle_tts_list_families},
    {"tts_list_voices", {text("modelId")}, handle_tts_list_voices},
    {"tts_model_load", {text("modelId")}, handle_tts_model_load},
    {"tts_model_unload", {text("modelId")}, handle_tts_model_unload},
    {"tts_model_unload_all", {}, handle_tts_model_unload_all},
    {"tts_synthesize", {record<SynthesisRequest>("request")}, handle_tts_synthesize},
    {"tts_synthesize_stream",
     {record<SynthesisRequest>("request"), channel("channel")},
     handle_tts_synthesize_stream},
    {"tts_cancel", {text("taskId")}, handle_tts_cancel},
    {"runtime_status", {}, handle_runtime_status},
    {"engine_bootstrap", {}, handle_engine_bootstrap},
    {"engine_is_complete", {}, handle_engine_is_complete},
    {"engine_platform", {}, handle_engine_platform},
    {"engine_kernel_install", {text("kind")}, handle_engine_kernel_install},
    {"engine_kernels", {}, handle_engine_kernels},
    {"engine_backends", {}, handle_engine_backends},
    {"engine_server_log", {optional_count("lines")}, handle_engine_server_log},
    {"engine_runtime_info", {}, handle_engine_runtime_info},
    {"engine_restart", {}, handle_engine_restart},
    {"engine_stop", {}, handle_engine_stop},
    {"engine_start", {}, handle_engine_start},
    {"open_in_explorer", {text("path")}, handle_open_in_explorer},
    {"system_env_check", {}, handle_system_env_check},
    {"get_app_paths", {}, handle_get_app_paths},
    {"voices_list", {}, handle_voices_list},
    {"voices_save", {record<VoiceAudioPayload>("payload")}, handle_voices_save},
    {"voices_update", {text("name"), record<VoiceUpdatePayload>("patch")}, handle_voices_update},
    {"voices_delete", {text("name")}, handle_voices_delete},
    {"voices_sync", {}, not_implemented},
    {"audio_probe", {text("path")}, handle_audio_probe},
    {"audio_resample", {text("sourcePath"), number("sampleRate"), text("format")}, not_implemented},
    {"audio_save", {text_list("sourcePaths"), any_value("options")}, not_implemented},
    {"model_import", {text("path"), optional_text("packageId")}, handle_model_import},
    {"model_verify", {text("packageId")}, handle_model_verify},
    {"model_remove", {text("packageId")}, handle_model_remove},
    {"model_cancel", {text("taskId")}, not_implemented},
    {"model_download", {record<DownloadRequest>("request")}, handle_model_download},
    {"models_set_dir", {optional_text("path")}, handle_models_set_dir},
    {"models_dir_info", {}, handle_models_dir_info},
    {"models_remote_sizes", {optional_text("source")}, handle_models_remote_sizes},
    {"models_catalog", {}, handle_models_catalog},
}};

// Evaluated at compile time. It rejects an empty name or a null handler, and compares each name
// with every earlier one. That quadratic scan is only 49 × 48 / 2 = 1176 comparisons here.
constexpr bool table_is_sound() {
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const Command& c = kCommands[i];
    if (c.name.empty() || c.handler == nullptr) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (kCommands[j].name == c.name) return false;
  }
  return true;
}
// A failing check stops the build, so a duplicate name or an unfilled slot never reaches run time.
static_assert(table_is_sound(), "command names must be unique and each needs a handler");

}  // namespace

// The span views the static array, so it stays valid for the whole run.
std::span<const Command> command_table() {
  return kCommands;
}

}  // namespace vantrel
