/*
 * Wires the bridge into an httplib server. A pre-routing handler runs the gate on every request
 * and answers refusals itself. Accepted requests go on to POST and GET routes that hand off to the
 * Bridge's methods. The emit and channel hooks are registered only when `test_hooks` is set, and a
 * catch-all GET for the page's files comes last.
 */
#include "bridge/routes.hpp"

#include <string>

#include "bridge/page_files.hpp"
#include "bridge/responses.hpp"

namespace vantrel::bridge {

void Bridge::install(httplib::Server& svr) {
  // The server's body cap is the same kMaxBodyBytes limit the gate applies to Content-Length.
  svr.set_payload_max_length(kMaxBodyBytes);
  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const auto refused = gate.refusal(req);
    // Unhandled lets httplib go on to match the routes registered below.
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    res.status = refused->first;
    // What the client has not sent yet is never read: it must not send it on this connection.
    res.set_header("Connection", "close");
    res.set_content(std::string(refused->second), std::string(kPlainText));
    return httplib::Server::HandlerResponse::Handled;
  });

  svr.Post("/_ipc", [this](const auto& req, auto& res) { ipc(req, res); });
  svr.Get("/_ipc/events", [this](const auto& req, auto& res) { event_stream(req, res); });
  svr.Get(R"(/_asset/[\s\S]*)", [this](const auto& req, auto& res) { local_file(req, res); });
  svr.Post(R"(/_asset/[\s\S]*)", [this](const auto& req, auto& res) { local_file(req, res); });
  svr.Post("/_test/dialog", [this](const auto& req, auto& res) { queue_dialog(req, res); });
  svr.Get("/_test/window-ops", [this](const auto&, auto& res) { window_operations(res); });
  if (test_hooks) {
    svr.Post("/_test/emit", [this](const auto& req, auto& res) { emit(req, res); });
    svr.Post("/_test/channel", [this](const auto& req, auto& res) { channel(req, res); });
  }
  // Registered after the other GET routes so that this catch-all pattern only receives paths that
  // none of them matched.
  svr.Get(R"(/[\s\S]*)",
          [this](const auto& req, auto& res) { serve_page_file(ctx.assets, req, res); });
}

}  // namespace vantrel::bridge
