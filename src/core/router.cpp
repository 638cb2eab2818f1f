/*
 * Dispatches page commands by exact name through a fixed compile-time table. invoke_handler finds
 * the row and hands the call to the worker pool. There, run_command checks and converts the JSON
 * arguments against the row's ArgList, runs the handler on the shared AppState and passes the
 * single reply to the call's reply callback. Rows whose work is not written answer a
 * not-implemented error carrying the command's name. A static_assert checks the table, so a bad
 * row stops the build.
 */
#include "core/router.hpp"

#include <algorithm>
#include <array>
#include <exception>

#include <fmt/format.h>

#include "commands/audio.hpp"
#include "commands/command_args.hpp"
#include "commands/config.hpp"
#include "commands/history.hpp"
#include "commands/models_list.hpp"
#include "commands/voices.hpp"

namespace vantrel {
namespace {

// A command's work once its arguments are taken. The managed states are the fields of AppState.
using Handler = CommandReply (*)(AppState& state, const CommandArgs& args);

// One table row: the command name, the argument specs its call is checked against, and the handler
// that receives the converted arguments.
struct Command {
  std::string_view name;
  ArgList args;  // the JSON arguments, in the order they are taken
  Handler handler;
};

// Both stub and pending answer this same not-implemented error naming the command.
CommandReply not_implemented(const CommandArgs& args) {
  return error_reply(AppError::not_implemented(std::string(args.command())));
}

// Commands that stay empty.
CommandReply stub(AppState&, const CommandArgs& args) {
  return not_implemented(args);
}

// Commands whose handler is not written yet.
CommandReply pending(AppState&, const CommandArgs& args) {
  return not_implemented(args);
}

using namespace arg;

// The array size must equal the number of rows. An extra element is value-initialized with an
// empty name and a null handler, and table_is_sound rejects that.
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
    {"tts_list_voices", {text("modelId")}, pending},
    {"tts_model_load", {text("modelId")}, pending},
    {"tts_model_unload", {text("modelId")}, pending},
    {"tts_model_unload_all", {}, pending},
    {"tts_synthesize", {record("request", "SynthesisRequest")}, pending},
    {"tts_synthesize_stream", {record("request", "SynthesisRequest"), channel("channel")}, pending},
    {"tts_cancel", {text("taskId")}, pending},
    {"runtime_status", {}, pending},
    {"engine_bootstrap", {}, pending},
    {"engine_is_complete", {}, pending},
    {"engine_platform", {}, pending},
    {"engine_kernel_install", {text("kind")}, pending},
    {"engine_kernels", {}, pending},
    {"engine_backends", {}, pending},
    {"engine_server_log", {optional_count("lines")}, pending},
    {"engine_runtime_info", {}, pending},
    {"engine_restart", {}, pending},
    {"engine_stop", {}, pending},
    {"engine_start", {}, pending},
    {"open_in_explorer", {text("path")}, pending},
    {"system_env_check", {}, pending},
    {"get_app_paths", {}, pending},
    {"voices_list", {}, handle_voices_list},
    {"voices_save", {record<VoiceAudioPayload>("payload")}, handle_voices_save},
    {"voices_update", {text("name"), record<VoiceUpdatePayload>("patch")}, handle_voices_update},
    {"voices_delete", {text("name")}, handle_voices_delete},
    {"voices_sync", {}, stub},
    {"audio_probe", {text("path")}, handle_audio_probe},
    {"audio_resample", {text("sourcePath"), number("sampleRate"), text("format")}, stub},
    {"audio_save", {text_list("sourcePaths"), any_value("options")}, stub},
    {"model_import", {text("path"), optional_text("packageId")}, pending},
    {"model_verify", {text("packageId")}, pending},
    {"model_remove", {text("packageId")}, pending},
    {"model_cancel", {text("taskId")}, stub},
    {"model_download", {record("request", "DownloadRequest")}, pending},
    {"models_set_dir", {optional_text("path")}, pending},
    {"models_dir_info", {}, pending},
    {"models_remote_sizes", {optional_text("source")}, pending},
    {"models_catalog", {}, pending},
}};

// The exact shortest and longest names in kCommands. table_is_sound requires them to match, so
// adding a name outside 10 to 21 bytes means updating these too.
constexpr std::size_t kShortestName = 10;
constexpr std::size_t kLongestName = 21;

// Runs at compile time. It rejects an empty name, a null handler or any name already seen earlier
// in the table, using a quadratic scan over the rows. It also rejects any change to the length
// bounds.
constexpr bool table_is_sound() {
  std::size_t shortest = SIZE_MAX, longest = 0;
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const Command& c = kCommands[i];
    if (c.name.empty() || c.handler == nullptr) return false;
    shortest = std::min(shortest, c.name.size());
    longest = std::max(longest, c.name.size());
    for (std::size_t j = 0; j < i; ++j)
      if (kCommands[j].name == c.name) return false;
  }
  return shortest == kShortestName && longest == kLongestName;
}
static_assert(table_is_sound(), "command names must be unique, with 10 to 21 bytes");

const Command* find_command(std::string_view name) {
  // Names outside the table's length range cannot match, so they are refused without scanning. The
  // size test before the string compare skips most rows cheaply.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const Command& c : kCommands)
    if (c.name.size() == name.size() && c.name == name) return &c;
  return nullptr;
}

CommandReply run_command(AppState& state, const Command& command, const CommandCall& call) {
  try {
    // Arguments are checked first: a missing or mistyped argument is answered through
    // refusal_reply and the handler never runs.
    auto args = take_command_args(command.name, command.args.specs(), call.args, call.open_channel);
    if (!args) return refusal_reply(args.error());
    return command.handler(state, *args);
  } catch (const std::exception& e) {
    // Handlers report failures as values; this only keeps a stray exception from ending the
    // process with the call unanswered.
    return refusal_reply(fmt::format("command {} failed: {}", command.name, e.what()));
  }
}

}  // namespace

// Unknown names return false before anything is scheduled. The lambda keeps a pointer into the
// static table, valid for the whole run, and moves the call in so its callbacks live until the job
// ends. A call without a reply callback still runs, but its answer is dropped.
bool CommandRouter::invoke_handler(CommandCall call) {
  const Command* command = find_command(call.command);
  if (command == nullptr) return false;
  pool_.spawn([&state = state_, command, call = std::move(call)] {
    CommandReply reply = run_command(state, *command, call);
    if (call.reply) call.reply(std::move(reply));
  });
  return true;
}

std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

}  // namespace vantrel
