/*
 * Describes each error kind through a table of name, wire code and message prefix, indexed by the
 * kind's value, and builds an AppError's code, user message, debug text and JSON record from it.
 * The message is the kind's prefix followed by the payload; the JSON record holds the code, that
 * message and a null detail.
 */
#include "core/app_error.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace vantrel {
namespace {

// name feeds the debug text, code the JSON record, and prefix the message.
struct KindInfo {
  std::string_view name;
  std::string_view code;
  std::string_view prefix;
};

// Looked up by the kind's numeric value, so the entries must stay in ErrorKind's enumerator order
// and number kErrorKindCount.
constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
    {"NotImplemented", "not_implemented", "功能尚未实现（骨架阶段）："},
    {"Config", "config_error", "配置文件读写失败："},
    {"Io", "io_error", "IO 错误："},
    {"Json", "json_error", "JSON 解析失败："},
    {"RuntimeIncomplete", "runtime_incomplete", "原生运行时不完整："},
    {"EngineStart", "engine_start_failed", "推理服务启动失败："},
    {"EngineTimeout", "engine_timeout", "推理服务未在超时时间内就绪："},
    {"Http", "http_error", "HTTP 请求失败："},
    {"InsufficientMemory", "insufficient_memory", "显存/内存不足："},
    {"ServerBusy", "server_busy", "推理服务忙："},
    {"ModelNotFound", "model_not_found", "模型未注册或不存在："},
    {"BadRequest", "bad_request", "上游拒绝该请求："},
    {"Unsupported", "unsupported", "当前引擎不支持该能力："},
    {"PackageMissing", "package_missing", "模型包未安装："},
    {"PackageCorrupted", "package_corrupted", "模型包损坏或校验失败："},
}};

const KindInfo& info(ErrorKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

// A failed command's record as the page reads it; `detail` is always null.
struct ErrorRecord {
  std::string code;
  std::string message;
  std::optional<std::string> detail;
};

}  // namespace
}  // namespace vantrel

namespace vantrel::json {

template <>
struct Record<ErrorRecord> {
  using C = ErrorRecord;
  static constexpr std::string_view name = "ErrorRecord";
  static constexpr auto fields = std::tuple{
      required("code", &C::code),
      required("message", &C::message),
      optional("detail", &C::detail),
  };
};

}  // namespace vantrel::json

namespace vantrel {

std::string_view error_kind_name(ErrorKind kind) {
  return info(kind).name;
}
std::string_view error_kind_code(ErrorKind kind) {
  return info(kind).code;
}

AppError AppError::io(std::error_code ec) {
  // The system's own text, as strerror gives it, then the number.
  return {ErrorKind::Io, fmt::format("{} (os error {})", std::strerror(ec.value()), ec.value())};
}

// Unlike AppError::io, the text comes from the error code's own category through message().
std::string system_error_text(const std::error_code& ec) {
  return fmt::format("{} (os error {})", ec.message(), ec.value());
}

std::string_view AppError::code() const {
  return info(kind_).code;
}

std::string AppError::message() const {
  // Example: kind Io with payload "disk full" gives the Io prefix followed by "disk full".
  std::string out(info(kind_).prefix);
  out += payload_;
  return out;
}

std::string AppError::debug() const {
  // Gives the kind's name, then the payload as append_debug_string renders it, inside parentheses.
  std::string out(info(kind_).name);
  out += '(';
  json::append_debug_string(out, payload_);
  out += ')';
  return out;
}

std::string AppError::to_json() const {
  // Serialised through Record<ErrorRecord>, so the keys are code, message and detail.
  return json::to_text(ErrorRecord{std::string(code()), message(), std::nullopt});
}

}  // namespace vantrel
