// The page's requests: the device panel, the settings, backup and restore,
// the tests, the live stream and its CSV. Each change goes through the same
// command functions as the command line, run on the one device link.
#pragma once

#include <httplib.h>

#include "tools/ctl/serve/device_session.h"
#include "tools/ctl/serve/event_hub.h"

namespace korvalt::ctl::serve {

void add_api_routes(httplib::Server& server, DeviceSession& session, EventHub& hub);

}  // namespace korvalt::ctl::serve
