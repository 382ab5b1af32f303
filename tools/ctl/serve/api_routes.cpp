/*
 * Answers the page's HTTP requests by running the command line's own functions on the shared
 * device session and turning their exit status and printed lines into a status code and JSON.
 * Requests that change settings read them again, so the reply carries what the device now holds.
 * Backup and restore pass through temporary files because those commands work on paths. Live data
 * takes another way: an event stream fed by the hub, and a CSV built from samples the session has
 * kept. The handlers refer to session and hub, which must both outlive the server.
 */
#include "tools/ctl/serve/api_routes.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/ctl/commands.h"
#include "tools/ctl/recording.h"
#include "tools/ctl/setting_values.h"
#include "tools/protocol/config_map.h"

namespace korvalt::ctl::serve {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A file for the command functions that read or write one, removed after.
class TempFile {
 public:
  // Only makes up the name; the file appears when something writes to it. The process id keeps two
  // servers apart and the counter two requests, as in korvalt-serve-4242-0-backup.json.
  explicit TempFile(const std::string& name)
      : path_(fs::temp_directory_path() /
              ("korvalt-serve-" + std::to_string(::getpid()) + "-" + std::to_string(next()) + "-" + name)) {}
  ~TempFile() {
    // The error_code form does not throw, which a destructor must not do, and a file that was
    // never written is no error.
    std::error_code ec;
    fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }
  std::string read() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  static unsigned next() {
    // Atomic because httplib runs handlers on several threads, which may ask for a number at once.
    static std::atomic<unsigned> n{0};
    return n++;
  }
  fs::path path_;
};

// Makes a command's printed text an array for the JSON reply; empty lines are dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The HTTP status for a command's exit status.
int http_status(int exit_status) {
  // 400 and 503 blame the request and the port. A command that ran and failed falls to the
  // default.
  switch (exit_status) {
    case kExitDone: return 200;
    case kExitBadInput: return 400;
    case kExitNoPort: return 503;
    default: return 502;  // the device did not do it
  }
}

void reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), kJsonType);
}

json outcome_json(const Outcome& o) { return {{"status", o.status}, {"out", lines_of(o.out)}, {"err", lines_of(o.err)}}; }

void reply_outcome(httplib::Response& res, const Outcome& o, json extra = json::object()) {
  // Keys in extra replace those of the same name in the outcome, so extra must not use status, out
  // or err unless that is meant.
  json body = outcome_json(o);
  body.update(extra);
  reply(res, http_status(o.status), body);
}

// The request's JSON object, or a 400 already answered.
std::optional<json> body_object(const httplib::Request& req, httplib::Response& res) {
  // The false turns exceptions off: broken text gives a discarded value, which is tested next.
  // Callers return at once on an empty result, since the reply has been written.
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    reply(res, 400, {{"err", {"malformed request: the body must be a JSON object; nothing was sent to the device"}}});
    return std::nullopt;
  }
  return j;
}

std::string kind_name(ValueKind k) {
  switch (k) {
    case ValueKind::Samples: return "samples";
    case ValueKind::Axis: return "axis";
    case ValueKind::Switch: return "switch";
    case ValueKind::Tenths: return "tenths";
    case ValueKind::Number: return "number";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so that the
  // compiler can warn of a kind that was added but not named.
  return "number";
}

// What the page needs to check an edit before it sends it: the kind of
// value, its choices or its range in the unit, from the table the command
// line checks against.
json edit_rules(const Setting& s) {
  json r{{"kind", kind_name(kind_of(s))}, {"width", s.width}, {"loaded", s.loaded}};
  switch (kind_of(s)) {
    case ValueKind::Samples: r["choices"] = {"5", "10", "15"}; break;
    case ValueKind::Axis: r["choices"] = {"x", "y", "z", "magnitude"}; break;
    case ValueKind::Switch: r["choices"] = {"on", "off"}; break;
    case ValueKind::Tenths:
    case ValueKind::Number: {
      // Tenths are stored as ten times the value shown: a stored limit of 35 reaches the page as
      // 3.5, with a step of 0.1.
      const double scale = kind_of(s) == ValueKind::Tenths ? 10.0 : 1.0;
      // Without an accepted range the limits are what the stored width can hold: 0 to 255 for one
      // byte, 0 to 65535 for two. For tenths in one byte that is 0 to 25.5.
      const std::uint16_t largest = s.width == 2 ? 0xFFFF : 0xFF;
      r["min"] = (s.accepted ? s.accepted->min : 0) / scale;
      r["max"] = (s.accepted ? s.accepted->max : largest) / scale;
      r["step"] = 1.0 / scale;
      break;
    }
  }
  return r;
}

// Every setting as `show --json` gives it, with the rules for editing it.
Outcome read_settings(DeviceSession& session, json& settings) {
  // Takes the JSON that show prints instead of reading the device in a second way, so page and
  // command line agree. On failure settings is an empty array, never null, and the outcome says
  // why.
  Outcome o = session.run([](Context& c) { return show_settings(c, true); });
  settings = json::array();
  if (o.status != kExitDone) return o;
  json shown = json::parse(o.out, nullptr, false);
  if (shown.is_discarded() || !shown.contains("settings")) return {kExitNotDone, "", "the settings could not be read\n"};
  for (auto& e : shown["settings"]) {
    // A name that is not in the table is still passed on, only without editing rules.
    if (const Setting* s = protocol::find_setting(e["name"].get<std::string>())) e["edit"] = edit_rules(*s);
    settings.push_back(e);
  }
  // The text has been parsed into settings; leaving it would send the same data twice.
  o.out.clear();
  return o;
}

// Runs a command that changes the settings, then reads them again for the page.
void change_and_show(DeviceSession& session, httplib::Response& res, const DeviceSession::Job& job) {
  // The settings are read again even when the command failed, because it may have written some of
  // them first. The reply's status is that of the change; trouble with reading back is reported
  // apart, in settings_err.
  const Outcome o = session.run(job);
  json settings;
  const Outcome shown = read_settings(session, settings);
  json extra{{"settings", settings}};
  if (shown.status != kExitDone) extra["settings_err"] = lines_of(shown.err);
  reply_outcome(res, o, extra);
}

void settings_routes(httplib::Server& server, DeviceSession& session) {
  server.Get("/api/settings", [&](const httplib::Request&, httplib::Response& res) {
    json settings;
    const Outcome o = read_settings(session, settings);
    reply_outcome(res, o, {{"settings", settings}});
  });
  // {"changes": {"light_threshold": "3.5", ...}}: checked again here, by set.
  server.Post("/api/settings", [&](const httplib::Request& req, httplib::Response& res) {
    const auto body = body_object(req, res);
    if (!body) return;
    const auto changes = body->find("changes");
    // An empty object is refused as well, since there would be nothing to write.
    if (changes == body->end() || !changes->is_object() || changes->empty()) {
      reply(res, 400, {{"err", {"malformed request: \"changes\" must name at least one setting and its value"}}});
      return;
    }
    std::vector<std::string> assignments;
    for (const auto& [name, value] : changes->items()) {
      // Values stay text because set_settings parses NAME=VALUE itself: {"light_threshold": "3.5"}
      // becomes light_threshold=3.5. A JSON number would bring in a second way of writing values.
      if (!value.is_string()) {
        reply(res, 400, {{"err", {"malformed request: the value of " + name + " must be text, as typed"}}});
        return;
      }
      assignments.push_back(name + "=" + value.get<std::string>());
    }
    // The two false arguments are force and dry_run: the page cannot force a value the device does
    // not accept.
    change_and_show(session, res, [assignments](Context& c) { return set_settings(c, assignments, false, false); });
  });
  server.Post("/api/defaults", [&](const httplib::Request& req, httplib::Response& res) {
    // Nothing in the object is used, so {} is enough, but a body that is no JSON object stops the
    // request.
    if (!body_object(req, res)) return;
    change_and_show(session, res, [](Context& c) { return write_defaults(c, false); });
  });
}

void backup_routes(httplib::Server& server, DeviceSession& session) {
  server.Get("/api/backup", [&](const httplib::Request&, httplib::Response& res) {
    TempFile file("backup.json");
    const Outcome o = session.run([&](Context& c) { return backup_store(c, file.path(), true); });
    // A failed backup is answered with the command's messages as JSON, before the headers that
    // would make the browser save it as a file.
    if (o.status != kExitDone) return reply_outcome(res, o);
    res.set_header("Content-Disposition", "attachment; filename=\"korvalt-backup.json\"");
    res.set_content(file.read(), kJsonType);
  });
  // The body is the backup file. ?dry_run=1 shows the differences only.
  server.Post("/api/restore", [&](const httplib::Request& req, httplib::Response& res) {
    // The parsed object is dropped: this only rejects a body that is no JSON object. The file
    // below gets the bytes as they came, and restore_store judges their content.
    if (!body_object(req, res)) return;
    const bool dry_run = req.get_param_value("dry_run") == "1";
    TempFile file("restore.json");
    // The unnamed stream is closed at the end of this statement, so the whole body is in the file
    // before restore_store opens it.
    std::ofstream(file.path(), std::ios::binary) << req.body;
    const auto job = [&, dry_run](Context& c) { return restore_store(c, file.path(), dry_run); };
    // A dry run changes nothing, so the settings are not read again.
    if (dry_run) return reply_outcome(res, session.run(job));
    change_and_show(session, res, job);
  });
}

// {"mode": "normal|test|diagnostic"}, {"action": "start|stop"}, {"n": 0..4},
// {"on": true|false}: the command line's words, checked by its commands.
void test_routes(httplib::Server& server, DeviceSession& session) {
  // Does what these routes share: parse the body, find the one key, pass its value on. The handler
  // keeps key as a bare pointer and runs long after this function has returned, so key must be a
  // string literal.
  const auto route = [&](const char* path, const char* key, auto command) {
    server.Post(path, [&session, key, command](const httplib::Request& req, httplib::Response& res) {
      const auto body = body_object(req, res);
      if (!body) return;
      const auto v = body->find(key);
      if (v == body->end()) {
        reply(res, 400, {{"err", {std::string("malformed request: \"") + key + "\" is missing"}}});
        return;
      }
      command(session, res, *v);
    });
  };
  const auto run_text = [](DeviceSession& s, httplib::Response& res, const json& v,
                           int (*command)(Context&, const std::string&)) {
    // The type is checked here because get would throw on a value that is not text. Which words
    // are allowed is left to the command.
    if (!v.is_string()) return reply(res, 400, {{"err", {"malformed request: the value must be text"}}});
    const std::string word = v.get<std::string>();
    reply_outcome(res, s.run([command, word](Context& c) { return command(c, word); }));
  };
  const auto run_number = [](DeviceSession& s, httplib::Response& res, const json& v,
                             int (*command)(Context&, int)) {
    if (!v.is_number_integer()) return reply(res, 400, {{"err", {"malformed request: the value must be a whole number"}}});
    const int n = v.get<int>();
    reply_outcome(res, s.run([command, n](Context& c) { return command(c, n); }));
  };
  route("/api/mode", "mode", [](DeviceSession& s, httplib::Response& res, const json& v) {
    if (!v.is_string()) return reply(res, 400, {{"err", {"malformed request: the mode must be text"}}});
    const std::string mode = v.get<std::string>();
    const Outcome o = s.run([mode](Context& c) { return select_mode(c, mode); });
    // The session hears of the new mode only after the device has taken it; a failed change leaves
    // its view as it was.
    if (o.status == kExitDone) s.mode_selected(mode);
    reply_outcome(res, o);
  });
  route("/api/quick-test", "action",
        [run_text](DeviceSession& s, httplib::Response& res, const json& v) { run_text(s, res, v, quick_test); });
  route("/api/outputs", "n",
        [run_number](DeviceSession& s, httplib::Response& res, const json& v) { run_number(s, res, v, set_outputs); });
  route("/api/led", "n",
        [run_number](DeviceSession& s, httplib::Response& res, const json& v) { run_number(s, res, v, set_led); });
  route("/api/debug", "on", [](DeviceSession& s, httplib::Response& res, const json& v) {
    if (!v.is_boolean()) return reply(res, 400, {{"err", {"malformed request: \"on\" must be true or false"}}});
    // set_debug takes the command line's words, so the boolean is translated first.
    const std::string word = v.get<bool>() ? "on" : "off";
    reply_outcome(res, s.run([word](Context& c) { return set_debug(c, word); }));
  });
}

void live_routes(httplib::Server& server, DeviceSession& session, EventHub& hub) {
  server.Get("/api/device", [&](const httplib::Request&, httplib::Response& res) { reply(res, 200, session.status()); });
  server.Get("/api/events", [&](const httplib::Request&, httplib::Response& res) {
    // An empty result means that the hub takes no more streams, which is answered before any
    // event-stream header is set.
    auto stream = hub.open();
    if (!stream) {
      reply(res, 503, {{"err", {"too many pages are open on this server: close one and reload"}}});
      return;
    }
    res.set_header("Cache-Control", "no-store");
    // httplib calls the first function again and again while it returns true, and the second when
    // the response ends, however it ends. Both run after this handler has returned, so each holds
    // its own copy of stream.
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream](std::size_t, httplib::DataSink& sink) {
          // A comment when nothing comes, so that a page that went away is
          // noticed by the failing write and its thread freed.
          const auto events = stream->take(std::chrono::milliseconds(500));
          // Tested before sending, so events taken in the same call as the closing are dropped.
          if (stream->closed()) {
            sink.done();
            return true;
          }
          std::string out;
          // A blank line ends each event. A line that starts with a colon is a comment, which the
          // browser skips.
          for (const auto& e : events) out += "data: " + e + "\n\n";
          if (out.empty()) out = ": still here\n\n";
          return sink.write(out.data(), out.size());
        },
        [&hub, stream](bool) { hub.close(stream); });
  });
  // ?from=&to=: host seconds of the span the page shows; record's CSV.
  server.Get("/api/record.csv", [&](const httplib::Request& req, httplib::Response& res) {
    double from = 0, to = 0;
    // stod throws on an empty text as well, so a missing from or to gets the same 400 as a
    // malformed one.
    try {
      from = std::stod(req.get_param_value("from"));
      to = std::stod(req.get_param_value("to"));
    } catch (const std::exception&) {
      reply(res, 400, {{"err", {"malformed request: from and to must be seconds"}}});
      return;
    }
    TempFile file("record.csv");
    CsvRecorder csv(file.path());
    for (const auto& sample : session.samples(from, to).samples) csv.add(sample);
    // Closed before reading back, so that a late write error throws here instead of giving the
    // page a shortened file.
    csv.close();
    res.set_header("Content-Disposition", "attachment; filename=\"korvalt-record.csv\"");
    res.set_content(file.read(), "text/csv; charset=utf-8");
  });
}

}  // namespace

void add_api_routes(httplib::Server& server, DeviceSession& session, EventHub& hub) {
  settings_routes(server, session);
  backup_routes(server, session);
  test_routes(server, session);
  live_routes(server, session, hub);
}

}  // namespace korvalt::ctl::serve
