// A backup of the device: the settings by name, in the units a person reads,
// and the whole 1024-byte store, as JSON. The store is what a restore
// writes; the settings must agree with its first 21 bytes, so that a file
// edited in one place and not the other is refused rather than guessed at.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/protocol/frames.h"

namespace korvalt::ctl {

// The file is missing, unreadable or not a backup; the message says where.
class BackupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a backup came from, for the person who finds the file later. Each
// is an optional key of the file ("written", "tool", "device"), left out
// when empty; a restore needs none of them, and files without them (as
// written before they existed) restore as they are.
struct BackupOrigin {
  std::string written;  // UTC, "2027-01-02T11:40:00Z"
  std::string tool;     // "korvalt-ctl 1.0"
  std::string device;   // the banner's firmware line, "Hw 1 Fw 1.0"; the banner comes only at a start
};

// The device's identity in a banner line ("\tHw 1\tFw 1.0"), or nothing.
std::optional<std::string> device_identity(std::string_view line);
// Now, as "written" holds it.
std::string utc_now();

std::string backup_json(const protocol::Bytes& store, const BackupOrigin& origin = {});
// Throws BackupError.
protocol::Bytes parse_backup(const std::string& text);

// Written beside the target and renamed over it, so that a failed write
// never leaves half a backup. Throw BackupError.
void save_backup(const std::filesystem::path& path, const protocol::Bytes& store, const BackupOrigin& origin = {});
protocol::Bytes load_backup(const std::filesystem::path& path);

}  // namespace korvalt::ctl
