#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/router.hpp"
#include "core/events.hpp"
#include "core/json_fwd.hpp"

namespace vantrel::shell {

// Where host -> page envelopes (events, channel messages) go; posts arrive in call order.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void post(std::string envelope) = 0;
};

// The window edge or corner that a resize drag moves.
enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

// The resize edge of a page-side direction name ("East", "NorthWest", ...).
std::optional<ResizeEdge> resize_edge_from_name(std::string_view name);
// The page-side name of a resize edge.
std::string_view resize_edge_name(ResizeEdge edge);

// The window operations the page may ask for.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void close() = 0;
  // Moves the window with the held press once the pointer is past the desktop's drag threshold;
  // the page asks on every move while the button is held.
  virtual void start_dragging() = 0;
  virtual void start_resize_dragging(ResizeEdge edge) = 0;
};

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  std::vector<DialogFilter> filters;
};

// The open-file dialog; `done` gets the chosen path, or nothing on cancel or failure.
class DialogProvider {
 public:
  virtual ~DialogProvider() = default;
  virtual void open(const DialogOptions& options,
                    std::function<void(std::optional<std::string>)> done) = 0;
};

// The native side of the page transport: takes page -> host envelopes, routes commands, window
// operations and dialogs, and sends replies, events and channel messages back.
class Host final : public EventEmitter {
 public:
  using ReplyFn = std::function<void(std::string envelope)>;

  Host(CommandRouter& router, PageSink& sink, WindowControl& window, DialogProvider& dialogs)
      : router_(router), sink_(sink), window_(window), dialogs_(dialogs) {}

  enum class Outcome {
    Replying,  // `reply` gets the reply envelope, exactly once
    Greeting,  // a hello: no reply
    Dropped,   // unreadable and without a readable id: logged, no reply
  };

  // One envelope from the page. A request gets its reply through `reply` (possibly later, from
  // another thread); so does an envelope the reader refuses when its top level still shows a
  // number or string "id": an error naming the cause.
  Outcome handle_message(std::string_view envelope, ReplyFn reply);

  void emit(std::string_view event, std::string payload_json) override;

  // Builds a host -> page channel message for channel `id`; indices count from 0 per channel.
  std::shared_ptr<Channel> open_channel(std::uint64_t id);

 private:
  CommandRouter& router_;
  PageSink& sink_;
  WindowControl& window_;
  DialogProvider& dialogs_;
};

// {"t":"reply","id":..,"ok":true,"value":<value_json>}
std::string reply_envelope(const json::Value& id, bool ok, std::string_view body_json);

}  // namespace vantrel::shell
