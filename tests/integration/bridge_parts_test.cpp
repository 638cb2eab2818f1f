// The bridge's parts that read requests and command lines, without a running bridge.
#include <httplib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/options.hpp"
#include "bridge/page_files.hpp"
#include "bridge/request_gate.hpp"

namespace vantrel::bridge {
namespace {

// Prepends a program name because parse_options reads argv[0]; argv points into `args`, which
// lives until the call returns.
std::optional<Options> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "vantrel-tts-bridge");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return parse_options(static_cast<int>(argv.size()), argv.data());
}

// Trailing slashes are trimmed from the addresses, a doubled one included.
TEST(BridgeOptions, ReadsEveryOption) {
  auto o =
      parse({"--root", "r", "--port", "8080", "--test-hooks", "--github-api", "http://127.0.0.1:1/",
             "--hub-modelscope", "http://127.0.0.1:2", "--hub-hf", "https://127.0.0.1:3//"});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->root, std::filesystem::path("r"));
  EXPECT_EQ(o->port, 8080);
  EXPECT_TRUE(o->test_hooks);
  EXPECT_EQ(o->addresses.github_api, "http://127.0.0.1:1");
  EXPECT_EQ(o->addresses.modelscope, "http://127.0.0.1:2");
  EXPECT_EQ(o->addresses.huggingface, "https://127.0.0.1:3");
}

// Without --root the root is left empty, and port 0 is expected when no port is given.
TEST(BridgeOptions, DefaultsToAFreePortAndClosedAddresses) {
  auto o = parse({});
  ASSERT_TRUE(o);
  EXPECT_FALSE(o->root);
  EXPECT_EQ(o->port, 0);
  EXPECT_FALSE(o->test_hooks);
  EXPECT_EQ(o->addresses.github_api, kClosedLoopback);
}

// Refused: ports above 65535, negative or with trailing characters, options missing their value,
// schemes other than http and https, an address with no host, and unknown options.
TEST(BridgeOptions, RefusesWhatItCannotRead) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--port", "65536"},
                                                                {"--port", "-1"},
                                                                {"--port", "80x"},
                                                                {"--port"},
                                                                {"--root"},
                                                                {"--github-api", "ftp://127.0.0.1"},
                                                                {"--hub-hf", "http://"},
                                                                {"--other"}})
    EXPECT_FALSE(parse(args)) << args.front();
}

// Matching is case-insensitive; a zero weight in any spelling turns brotli off even when listed,
// an explicit br;q=0 outweighs a wildcard, and an unreadable weight also refuses.
TEST(BridgeAcceptEncoding, BrotliWhenListedWithAWeightAboveZero) {
  EXPECT_TRUE(accepts_brotli("gzip, deflate, br"));
  EXPECT_TRUE(accepts_brotli("BR;q=0.5"));
  EXPECT_TRUE(accepts_brotli("gzip, *"));
  EXPECT_FALSE(accepts_brotli(""));
  EXPECT_FALSE(accepts_brotli("gzip"));
  EXPECT_FALSE(accepts_brotli("br;q=0"));
  EXPECT_FALSE(accepts_brotli("br;q=0.0, *"));
  EXPECT_FALSE(accepts_brotli("br;q=x"));
  EXPECT_FALSE(accepts_brotli("*;q=0"));
}

// Builds a bare request with only the method, path and headers set.
httplib::Request request(std::string method, std::string path, httplib::Headers headers) {
  httplib::Request req;
  req.method = std::move(method);
  req.path = std::move(path);
  req.headers = std::move(headers);
  return req;
}

TEST(BridgeRequestGate, PageFilesNeedNoTokenEverythingElseDoes) {
  // The gate is given the expected token and the port it serves on.
  const RequestGate gate{"secret", 8080};
  const httplib::Headers host{{"Host", "127.0.0.1:8080"}};
  EXPECT_FALSE(gate.refusal(request("GET", "/index.html", host)));
  // A Host naming another port is refused with 403 even for page files.
  EXPECT_EQ(gate.refusal(request("GET", "/index.html", {{"Host", "127.0.0.1:1"}}))->first, 403);
  EXPECT_EQ(gate.refusal(request("GET", "/_test/window-ops", host))->first, 403);
  httplib::Headers token = host;
  token.emplace("X-Bridge-Token", "secret");
  EXPECT_FALSE(gate.refusal(request("GET", "/_test/window-ops", token)));
  // With host and token accepted, the checks that follow are method (405), a required
  // Content-Length (411) and its limit (413).
  EXPECT_EQ(gate.refusal(request("PUT", "/_ipc", token))->first, 405);
  EXPECT_EQ(gate.refusal(request("POST", "/_ipc", token))->first, 411);
  token.emplace("Content-Length", std::to_string(kMaxBodyBytes + 1));
  EXPECT_EQ(gate.refusal(request("POST", "/_ipc", token))->first, 413);
  // With an oversized Content-Length, even a GET to a test path is refused, here with 400.
  EXPECT_EQ(gate.refusal(request("GET", "/_test/window-ops", token))->first, 400);
}

}  // namespace
}  // namespace vantrel::bridge
