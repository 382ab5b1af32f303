#include "tools/ctl/serve/serve.h"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "tools/ctl/commands.h"
#include "tools/ctl/serve/api_routes.h"
#include "tools/ctl/serve/assets.h"
#include "tools/ctl/serve/device_session.h"
#include "tools/ctl/serve/event_hub.h"
#include "tools/ctl/serve/request_guard.h"

extern char** environ;

namespace korvalt::ctl::serve {

namespace {

using nlohmann::json;

// Each open live stream holds a worker thread; requests need their own.
constexpr std::size_t kMaxStreams = 8;
constexpr std::size_t kRequestThreads = 8;
// Events a slow page may have pending before its oldest are dropped: about
// a minute of the diagnostic stream.
constexpr std::size_t kMaxPending = 10000;
// Diagnostic samples kept for saving as CSV: 20 minutes at the line's
// 150 a second, beyond the page's 10 minutes of history.
constexpr std::size_t kHistory = 20 * 60 * 160;
// The largest body a page sends is a backup file (about 3 KB).
constexpr std::size_t kMaxBody = 64 * 1024;

void refuse(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(json{{"err", {message}}}.dump(), kJsonType);
}

// Headers every answer carries: nothing cached, no framing by other pages,
// no referrer (the first URL holds the token), scripts only from here.
void set_safe_headers(httplib::Server& server) {
  server.set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; frame-ancestors 'none'"},
  });
}

// The checks every request passes before any route sees it.
void guard(httplib::Server& server, const ListenAddress& listen, const int& bound_port, const std::string& token) {
  server.set_pre_routing_handler([&listen, &bound_port, token](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    const std::string host = req.get_header_value("Host");
    if (const auto r = check_host(host, listen, bound_port)) {
      refuse(res, r->status, r->message);
      return R::Handled;
    }
    const auto shown = shown_token(req.get_param_value("token"), req.get_header_value("Cookie"));
    if (!shown || !same_token(*shown, token)) {
      refuse(res, 403, "refused: no valid token; open the address korvalt-ctl serve printed (it ends in ?token=...)");
      return R::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      if (const auto r = check_origin(req.get_header_value("Origin"), host)) {
        refuse(res, r->status, r->message);
        return R::Handled;
      }
    }
    return R::Unhandled;
  });
}

void page_routes(httplib::Server& server, const std::string& token) {
  for (const Asset& a : assets()) {
    server.Get(std::string(a.path), [&a, token](const httplib::Request& req, httplib::Response& res) {
      // The first load brings the token in its URL; later requests show the cookie.
      if (a.path == "/" && req.has_param("token"))
        res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_content(a.body.data(), a.body.size(), (std::string(a.type) + "; charset=utf-8").c_str());  // see kJsonType
    });
  }
}

void open_browser(const std::string& url, std::ostream& err) {
  pid_t pid = 0;
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  if (::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    err << "korvalt-ctl serve: could not start xdg-open; open the address above in a browser\n";
}

std::string url_host(const ListenAddress& a) {
  if (a.wildcard()) return a.host == "::" ? "[::1]" : "127.0.0.1";
  return a.host.find(':') != std::string::npos ? "[" + a.host + "]" : a.host;
}

}  // namespace

int serve(const ServeOptions& options, std::ostream& out, std::ostream& err) {
  ListenAddress listen;
  try {
    listen = parse_listen(options.listen);
  } catch (const std::invalid_argument& e) {
    err << "korvalt-ctl: " << e.what() << "\n";
    return kExitBadInput;
  }
  if (!listen.loopback())
    err << "korvalt-ctl serve: warning: listening on " << listen.host
        << ", so other machines can reach the page; anyone with the token can change the sensor\n";

  // Ctrl-C is taken by a thread of its own, which stops the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  const std::string token = random_token();
  EventHub hub(kMaxStreams, kMaxPending);
  DeviceSession session(options.port, [&hub](const json& e) { hub.publish(e.dump()); }, kHistory);

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kMaxStreams + kRequestThreads); };
  server.set_payload_max_length(kMaxBody);
  server.set_keep_alive_timeout(2);
  set_safe_headers(server);
  int bound_port = 0;
  guard(server, listen, bound_port, token);
  page_routes(server, token);
  add_api_routes(server, session, hub);

  bound_port = listen.port == 0 ? server.bind_to_any_port(listen.host) : (server.bind_to_port(listen.host, listen.port) ? listen.port : -1);
  if (bound_port <= 0) {
    err << "korvalt-ctl serve: cannot listen on " << options.listen
        << ": the port is taken or the address is not this machine's; try another with --listen\n";
    pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    return kExitBadInput;
  }
  const std::string url = "http://" + url_host(listen) + ":" + std::to_string(bound_port) + "/?token=" + token;
  out << "korvalt-ctl serve: the page is at " << url << "\n"
      << "device on " << (options.port.empty() ? "(no port given)" : options.port) << "; Ctrl-C stops the server\n"
      << std::flush;
  if (options.open) open_browser(url, err);

  std::atomic<bool> signalled{false};
  std::jthread stopper([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    signalled = true;
    hub.close_all();
    server.stop();
  });
  const bool listened = server.listen_after_bind();
  hub.close_all();
  // The stopper waits for a signal: give it one if the server ended by itself.
  if (!signalled) pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
  out << "korvalt-ctl serve: stopped\n";
  return listened ? kExitDone : kExitNotDone;
}

}  // namespace korvalt::ctl::serve
