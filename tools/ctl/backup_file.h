// A backup of the device: the settings by name, in the units a person reads,
// and the whole 1024-byte store, as JSON. The store is what a restore
// writes; the settings must agree with its first 21 bytes, so that a file
// edited in one place and not the other is refused rather than guessed at.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "tools/protocol/frames.h"

namespace korvalt::ctl {

// The file is missing, unreadable or not a backup; the message says where.
class BackupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string backup_json(const protocol::Bytes& store);
// Throws BackupError.
protocol::Bytes parse_backup(const std::string& text);

// Written beside the target and renamed over it, so that a failed write
// never leaves half a backup. Throw BackupError.
void save_backup(const std::filesystem::path& path, const protocol::Bytes& store);
protocol::Bytes load_backup(const std::filesystem::path& path);

}  // namespace korvalt::ctl
