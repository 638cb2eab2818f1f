#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace vantrel {

// Named events from any subsystem to the page ("engine://status", "tts://progress", ...).
// Payloads are JSON texts; a failure to deliver is ignored by design.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  template <class T>
  void emit_record(std::string_view event, const T& payload) {
    emit(event, json::to_text(payload));
  }
  void emit_value(std::string_view event, const json::Value& payload) {
    emit(event, json::write_value(payload));
  }
};

// A per-call pipe from a handler to the page; messages arrive in the order they are sent.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual void send(std::string message_json) = 0;

  template <class T>
  void send_record(const T& message) {
    send(json::to_text(message));
  }
};

}  // namespace vantrel
