/*
 * Turns the device's store into a JSON backup and back again. For a save, backup_json renders the
 * bytes twice, as named setting texts and as rows of hex, and save_backup puts the result on disk.
 * For a load, load_backup hands the file's text to parse_backup, which rebuilds the bytes from the
 * hex rows and then holds each named setting against them. The bytes returned come from the rows;
 * the settings serve as a cross-check and never change them. Whatever a check refuses surfaces as
 * a BackupError.
 */
#include "tools/ctl/backup_file.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <vector>

#include "tools/ctl/setting_values.h"

namespace korvalt::ctl {

namespace {

using nlohmann::ordered_json;

constexpr int kFormat = 1;
// The writer and the reader share this, so a change makes existing files unreadable. The image
// size must stay a multiple of it, since hex_row reads a full row each time: 1024 / 32 gives 32
// rows.
constexpr std::size_t kRowBytes = 32;  // one row of the store in the file, as hex

// Indexes the store without a bounds check, so the caller must pass a store that reaches from +
// kRowBytes.
std::string hex_row(const protocol::Bytes& store, std::size_t from) {
  std::string row;
  // Two digits and the terminating null; %02x keeps the leading zero (10 gives "0a"), which holds
  // each row at 64 characters.
  char two[3];
  for (std::size_t i = from; i < from + kRowBytes; ++i) {
    std::snprintf(two, sizeof two, "%02x", store[i]);
    row += two;
  }
  return row;
}

// The value of one hex digit in either case ('b' and 'B' give 11), or -1 for any other character,
// which parse_backup turns into an error naming the row.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The optional keys of the file, in the order written.
constexpr std::pair<const char*, std::string BackupOrigin::*> kOriginKeys[] = {
    {"written", &BackupOrigin::written}, {"tool", &BackupOrigin::tool}, {"device", &BackupOrigin::device}};

// The key a value belongs to, for messages: "\"light_threshold\" in
// \"settings\"".
std::string key_text(const std::vector<std::string>& keys) {
  std::string text;
  // Walks from the innermost key outwards. An object whose first key has not been read yet still
  // has an empty entry, which is skipped.
  for (auto k = keys.rbegin(); k != keys.rend(); ++k)
    if (!k->empty()) text += (text.empty() ? "\"" : " in \"") + *k + "\"";
  return text;
}

// The JSON of a backup. A key twice in one object is refused (the library
// would keep the last in silence, and which one a person meant is not
// known), and every error names the key it is under.
ordered_json parse_json(const std::string& text) {
  // Grows and shrinks with seen, one entry for each open object. When a nested object closes, the
  // last entry is again the key that held it, so a message names the right path.
  std::vector<std::string> keys;  // the key being read at each open object
  std::optional<std::string> twice;
  std::vector<std::set<std::string>> seen;
  const ordered_json::parser_callback_t note = [&](int, ordered_json::parse_event_t event, ordered_json& parsed) {
    using Event = ordered_json::parse_event_t;
    if (event == Event::object_start) {
      seen.emplace_back();
      keys.emplace_back();
    } else if (event == Event::object_end) {
      seen.pop_back();
      keys.pop_back();
    } else if (event == Event::key) {
      keys.back() = parsed.get<std::string>();
      // insert reports false for a key already in this object's set. The first duplicate is the
      // one kept for the message; the same name in two different objects is no duplicate.
      if (!seen.back().insert(keys.back()).second && !twice) twice = key_text(keys);
    }
    // True keeps the value; false would drop it from the result.
    return true;
  };
  ordered_json j;
  try {
    j = ordered_json::parse(text, note);
  } catch (const ordered_json::parse_error& e) {
    throw BackupError(std::string("not JSON: ") + e.what());
  } catch (const ordered_json::exception& e) {
    // A number beyond what a double holds (1e400).
    throw BackupError((keys.empty() ? std::string("a value") : key_text(keys)) +
                      " holds a number out of range: " + e.what());
  }
  // Looked at after the parse, so a syntax error anywhere in the text is reported ahead of a
  // duplicate key.
  if (twice) throw BackupError(*twice + " appears twice: keep one of them");
  return j;
}

}  // namespace

std::optional<std::string> device_identity(std::string_view line) {
  // "\tHw 1\tFw 1.0": the third line of the banner.
  if (!line.starts_with("\tHw ")) return std::nullopt;
  // For "\tHw 1\tFw 1.0" the second tab is at 5: substr(1, 4) gives "Hw 1", the rest from 6 gives
  // "Fw 1.0", and a space joins them.
  const auto tab = line.find("\tFw ", 1);
  if (tab == std::string_view::npos) return std::nullopt;
  return std::string(line.substr(1, tab - 1)) + " " + std::string(line.substr(tab + 1));
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The store must hold at least kImageSize bytes, because the rows are cut from it unchecked.
std::string backup_json(const protocol::Bytes& store, const BackupOrigin& origin) {
  ordered_json j;
  j["korvalt_backup"] = kFormat;
  for (const auto& [key, field] : kOriginKeys)
    if (!(origin.*field).empty()) j[key] = origin.*field;
  ordered_json settings = ordered_json::object();
  for (const auto& s : protocol::settings()) settings[std::string(s.key)] = format_value(s, stored_in(s, store));
  j["settings"] = settings;
  ordered_json rows = ordered_json::array();
  for (std::size_t at = 0; at < protocol::kImageSize; at += kRowBytes) rows.push_back(hex_row(store, at));
  j["store"] = rows;
  return j.dump(2) + "\n";
}

protocol::Bytes parse_backup(const std::string& text) {
  ordered_json j = parse_json(text);
  if (!j.is_object() || !j.contains("korvalt_backup")) throw BackupError("not a korvalt-ctl backup (no \"korvalt_backup\")");
  // A format written as 1.0 is refused too, since JSON reads it as a floating-point number.
  if (!j["korvalt_backup"].is_number_integer() || j["korvalt_backup"] != kFormat)
    throw BackupError("\"korvalt_backup\" is " + j["korvalt_backup"].dump() + ": this tool reads format 1");
  for (const auto& [key, field] : kOriginKeys)
    if (j.contains(key) && !j[key].is_string()) throw BackupError(std::string("\"") + key + "\" must be text");

  // On a non-const object, operator[] adds a missing key as null, so an absent "store" fails the
  // array test below instead of needing its own. "settings" works the same way.
  const auto& rows = j["store"];
  if (!rows.is_array() || rows.size() != protocol::kImageSize / kRowBytes)
    throw BackupError("\"store\" must be 32 rows of 32 bytes in hexadecimal");
  protocol::Bytes store;
  store.reserve(protocol::kImageSize);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!rows[r].is_string() || rows[r].get<std::string>().size() != 2 * kRowBytes)
      throw BackupError("\"store\" row " + std::to_string(r) + " is not 64 hexadecimal digits");
    const auto row = rows[r].get<std::string>();
    for (std::size_t i = 0; i < row.size(); i += 2) {
      const int hi = hex_digit(row[i]), lo = hex_digit(row[i + 1]);
      if (hi < 0 || lo < 0) throw BackupError("\"store\" row " + std::to_string(r) + " has a digit that is not hexadecimal");
      // The first digit is the high half: "3f" gives 3 << 4 | 15 = 63.
      store.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
  }

  const auto& settings = j["settings"];
  if (!settings.is_object()) throw BackupError("no \"settings\"");
  // Refuses names the device does not have, so that a misspelt setting is reported under the name
  // as typed, before the loop below reports the real one as missing.
  for (const auto& [name, value] : settings.items())
    if (protocol::find_setting(name) == nullptr) throw BackupError("unknown setting \"" + name + "\"");
  for (const auto& s : protocol::settings()) {
    const std::string key(s.key);
    if (!settings.contains(key)) throw BackupError("setting \"" + key + "\" is missing");
    if (!settings[key].is_string())
      throw BackupError("setting \"" + key + "\" is " + settings[key].dump() + ": it must be text such as \"" +
                        format_value(s, s.first_start) + "\"");
    const auto typed = settings[key].get<std::string>();
    // A stored number the device would not keep is shown as it is ("code 3"),
    // so compare the text first and parse only what differs.
    const std::uint16_t stored = stored_in(s, store);
    if (typed == format_value(s, stored)) continue;
    std::uint16_t named = 0;
    try {
      named = parse_value(s, typed);
    } catch (const ValueError& e) {
      throw BackupError("setting \"" + key + "\": " + e.what());
    }
    // The comparison is between numbers, so a value spelled differently from format_value's text
    // still passes when it parses to the stored number.
    if (named != stored)
      throw BackupError("setting \"" + key + "\" is " + typed + " but the store holds " + format_value(s, stored) +
                        ": the file was changed in one place only");
  }
  return store;
}

void save_backup(const std::filesystem::path& path, const protocol::Bytes& store, const BackupOrigin& origin) {
  auto part = path;
  // Appends to the file name ("a.json" becomes "a.json.part"), which keeps both files in one
  // directory and the rename within one file system.
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << backup_json(store, origin);
    // Pushes the buffered bytes out before the test below, so that a full disk shows there. A
    // failed open is caught by the same test. The block closes the stream before the rename.
    out.flush();
    if (!out) throw BackupError(path.string() + ": cannot write");
  }
  std::error_code ec;
  std::filesystem::rename(part, path, ec);
  if (ec) throw BackupError(path.string() + ": cannot write: " + ec.message());
}

protocol::Bytes load_backup(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BackupError(path.string() + ": cannot read it");
  std::ostringstream text;
  text << in.rdbuf();
  try {
    // An empty file leaves an empty text, which parse_backup refuses as not JSON.
    return parse_backup(text.str());
  } catch (const BackupError& e) {
    throw BackupError(path.string() + " is not a valid backup: " + e.what());
  }
}

}  // namespace korvalt::ctl
