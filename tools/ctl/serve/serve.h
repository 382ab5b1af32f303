// korvalt-ctl serve: the commissioning page, a local web server in the tool
// on the same link code as the command line.
#pragma once

#include <iosfwd>
#include <string>

namespace korvalt::ctl::serve {

struct ServeOptions {
  std::string port;                     // the device's serial port
  std::string listen = "127.0.0.1:8080";  // ADDRESS:PORT; port 0 takes a free one
  bool open = false;                    // open the page in the desktop's browser
};

// Serves until Ctrl-C (SIGINT or SIGTERM). Returns the exit status.
int serve(const ServeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace korvalt::ctl::serve
