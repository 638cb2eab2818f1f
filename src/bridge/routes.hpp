#pragma once

#include <httplib.h>

#include <atomic>

#include "bridge/event_streams.hpp"
#include "bridge/reply_waiter.hpp"
#include "bridge/request_gate.hpp"
#include "bridge/stand_ins.hpp"
#include "shell/asset_scope.hpp"
#include "shell/context.hpp"
#include "shell/host.hpp"

namespace vantrel::bridge {

// The bridge's HTTP routes over the host and its transport. Every request passes `gate` first.
struct Bridge {
  const shell::AppContext& ctx;
  const shell::AssetScope& scope;
  shell::Host& host;
  EventEmitter& events;
  EventStreams& streams;
  RecordingWindow& window;
  QueuedDialogs& dialogs;
  ReplyWaiter& replies;
  RequestGate gate;
  bool test_hooks = false;
  std::atomic<int> open_streams{0};

  // The gate and every route; the test hooks that act only with `test_hooks`.
  void install(httplib::Server& svr);

  // Commands and events (page_transport.cpp).
  void ipc(const httplib::Request& req, httplib::Response& res);
  void event_stream(const httplib::Request& req, httplib::Response& res);

  // Local files by their encoded path, with ranges (local_files.cpp).
  void local_file(const httplib::Request& req, httplib::Response& res);

  // Test hooks (test_hooks.cpp): queued dialog answers, the window operations asked for, and,
  // with `test_hooks`, events and channel messages sent as if by the host.
  void queue_dialog(const httplib::Request& req, httplib::Response& res);
  void window_operations(httplib::Response& res);
  void emit(const httplib::Request& req, httplib::Response& res);
  void channel(const httplib::Request& req, httplib::Response& res);
};

}  // namespace vantrel::bridge
