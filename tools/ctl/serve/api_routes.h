// The page's requests: the device panel, the settings, backup and restore,
// the tests, the live stream and its CSV. Each change goes through the same
// command functions as the command line, run on the one device link.
#pragma once

#include <httplib.h>

#include "tools/ctl/serve/device_session.h"
#include "tools/ctl/serve/event_hub.h"

namespace korvalt::ctl::serve {

// cpp-httplib compresses some media types on every answer (brotli at its
// slowest setting: half a second for Chart.js). On loopback that costs far
// more than it saves; a charset parameter keeps a type out of its list.
inline constexpr const char* kJsonType = "application/json; charset=utf-8";

void add_api_routes(httplib::Server& server, DeviceSession& session, EventHub& hub);

}  // namespace korvalt::ctl::serve
