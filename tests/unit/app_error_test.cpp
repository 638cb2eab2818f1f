/*
 * Tests that each error kind maps to a fixed wire code and a localized message prefix, and that
 * errors serialize, print and convert to command replies as expected. `KindsCodesAndMessages`
 * walks every kind through one table. The other two tests pin single outputs: the named
 * constructors, the JSON reply form and the text built from a system error code.
 */
#include "core/app_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "core/json_tree.hpp"
#include "core/reply.hpp"

namespace vantrel {
namespace {

TEST(AppError, KindsCodesAndMessages) {
  struct Case {
    ErrorKind kind;
    std::string_view code;
    std::string_view prefix;
  };
  const Case cases[] = {
      {ErrorKind::NotImplemented, "not_implemented", "功能尚未实现（骨架阶段）："},
      {ErrorKind::Config, "config_error", "配置文件读写失败："},
      {ErrorKind::Io, "io_error", "IO 错误："},
      {ErrorKind::Json, "json_error", "JSON 解析失败："},
      {ErrorKind::RuntimeIncomplete, "runtime_incomplete", "原生运行时不完整："},
      {ErrorKind::EngineStart, "engine_start_failed", "推理服务启动失败："},
      {ErrorKind::EngineTimeout, "engine_timeout", "推理服务未在超时时间内就绪："},
      {ErrorKind::Http, "http_error", "HTTP 请求失败："},
      {ErrorKind::InsufficientMemory, "insufficient_memory", "显存/内存不足："},
      {ErrorKind::ServerBusy, "server_busy", "推理服务忙："},
      {ErrorKind::ModelNotFound, "model_not_found", "模型未注册或不存在："},
      {ErrorKind::BadRequest, "bad_request", "上游拒绝该请求："},
      {ErrorKind::Unsupported, "unsupported", "当前引擎不支持该能力："},
      {ErrorKind::PackageMissing, "package_missing", "模型包未安装："},
      {ErrorKind::PackageCorrupted, "package_corrupted", "模型包损坏或校验失败："},
  };
  // Ties the table to the enum's size, so adding a kind without adding a row here stops the build
  // instead of leaving the kind untested.
  static_assert(std::size(cases) == kErrorKindCount);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // Row i must hold the kind whose value is i, so the rows have to stay in enum order.
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i);
    AppError e(c.kind, "x");
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.message(), std::string(c.prefix) + "x");
    // An empty payload still carries the prefix.
    EXPECT_EQ(AppError(c.kind, "").message(), c.prefix);
    // The JSON keeps the key order code, message, detail, and writes detail as null when none is
    // set.
    EXPECT_EQ(e.to_json(), "{\"code\":\"" + std::string(c.code) + "\",\"message\":\"" +
                               std::string(c.prefix) + "x\",\"detail\":null}");
  }
}

TEST(AppError, WireFormsAndConversions) {
  auto config = AppError::config("maxLoadedModels 至少为 1（1 = 单模型槽位）");
  EXPECT_EQ(
      config.to_json(),
      R"({"code":"config_error","message":"配置文件读写失败：maxLoadedModels 至少为 1（1 = 单模型槽位）","detail":null})");
  EXPECT_EQ(AppError::not_implemented("voices_sync").message(),
            "功能尚未实现（骨架阶段）：voices_sync");
  // ENOENT becomes the system text followed by its number, for example "(os error 2)", after the
  // IO prefix.
  EXPECT_EQ(AppError::io(ENOENT).message(), "IO 错误：No such file or directory (os error 2)");
  EXPECT_EQ(AppError::json("expected value at line 1 column 1").message(),
            "JSON 解析失败：expected value at line 1 column 1");
  // `debug()` shows the kind name and the payload with its inner quotes escaped, not the localized
  // message.
  EXPECT_EQ(AppError::http("boom \"x\"").debug(), R"(Http("boom \"x\""))");

  // A success reply serializes the value with its keys sorted: b,a goes out as a,b, and 2.5 keeps
  // its fraction.
  EXPECT_EQ(app_result_to_reply(json::Value{{"b", 1}, {"a", 2.5}}),
            (CommandReply{true, R"({"a":2.5,"b":1})"}));
  // A failure reply carries the same JSON that `to_json()` gives for the error.
  EXPECT_EQ(
      app_result_to_reply(std::unexpected(AppError::not_implemented("x"))),
      (CommandReply{
          false,
          R"({"code":"not_implemented","message":"功能尚未实现（骨架阶段）：x","detail":null})"}));
}

// The category does not change the text: generic, errc-made and system codes all give "<text> (os
// error N)".
TEST(AppError, SystemErrorText) {
  const struct {
    std::error_code ec;
    std::string text;
  } cases[] = {
      {{ENOENT, std::generic_category()}, "No such file or directory (os error 2)"},
      {std::make_error_code(std::errc::is_a_directory), "Is a directory (os error 21)"},
      {{EACCES, std::system_category()}, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) EXPECT_EQ(system_error_text(c.ec), c.text);
}

}  // namespace
}  // namespace vantrel
