#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace vantrel {

// The closed set of failure kinds, in their fixed order.
enum class ErrorKind : std::uint8_t {
  NotImplemented,
  Config,
  Io,
  Json,
  RuntimeIncomplete,
  EngineStart,
  EngineTimeout,
  Http,
  InsufficientMemory,
  ServerBusy,
  ModelNotFound,
  BadRequest,
  Unsupported,
  PackageMissing,
  PackageCorrupted,
};

inline constexpr int kErrorKindCount = 15;

// The one error type of the core: a kind and its payload text.
class AppError {
 public:
  AppError(ErrorKind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  static AppError not_implemented(std::string what) {
    return {ErrorKind::NotImplemented, std::move(what)};
  }
  static AppError config(std::string text) { return {ErrorKind::Config, std::move(text)}; }
  // Payload: the system's description followed by " (os error N)".
  static AppError io(std::error_code ec);
  static AppError io(int errno_value) {
    return io(std::error_code(errno_value, std::generic_category()));
  }
  static AppError json(std::string reader_message) {
    return {ErrorKind::Json, std::move(reader_message)};
  }
  static AppError http(std::string client_text) {
    return {ErrorKind::Http, std::move(client_text)};
  }

  ErrorKind kind() const { return kind_; }
  const std::string& payload() const { return payload_; }

  std::string_view code() const;
  // Template with the payload after the full-width colon.
  std::string message() const;
  // Diagnostics only: Kind("payload").
  std::string debug() const;
  // {"code":...,"message":...,"detail":null}, compact, keys in that order.
  std::string to_json() const;

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  ErrorKind kind_;
  std::string payload_;
};

template <class T>
using Result = std::expected<T, AppError>;

std::string_view error_kind_name(ErrorKind kind);
std::string_view error_kind_code(ErrorKind kind);

// The error's own message followed by " (os error N)".
std::string system_error_text(const std::error_code& ec);

inline std::string app_error_display(const AppError& e) {
  return e.message();
}
inline std::string app_error_to_json(const AppError& e) {
  return e.to_json();
}

}  // namespace vantrel
