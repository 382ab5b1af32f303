// show, get, set, defaults, backup, restore: the settings at addresses 0 to
// 20 and the rest of the 1024-byte store.
#include <cstdio>
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <sstream>

#include "tools/cli/version.h"
#include "tools/ctl/backup_file.h"
#include "tools/ctl/commands.h"
#include "tools/ctl/progress_bar.h"
#include "tools/ctl/setting_values.h"
#include "tools/ctl/store_changes.h"
#include "tools/protocol/config_map.h"

namespace korvalt::ctl {

namespace {

using protocol::Bytes;
using protocol::kConfigBytes;
using protocol::kImageSize;

// Unchanged bytes a restore sends along rather than start another request.
constexpr std::size_t kRestoreJoinGap = 12;

// `two` has room for a space, two digits and the closing zero. The first byte goes without the
// space.
std::string hex_bytes(std::span<const std::uint8_t> bytes) {
  std::string s;
  char two[4];
  for (auto b : bytes) {
    std::snprintf(two, sizeof two, s.empty() ? "%02x" : " %02x", b);
    s += two;
  }
  return s;
}

// A view into `block`, not a copy, so it must not outlive the block.
std::span<const std::uint8_t> bytes_of(const Setting& s, std::span<const std::uint8_t> block) {
  return block.subspan(s.address, s.width);
}

std::string address_text(const Setting& s) {
  return s.width == 1 ? std::to_string(s.address) : std::to_string(s.address) + "-" + std::to_string(s.address + 1);
}

// Callers keep the address of the result, and report_read_back looks settings up by that address,
// so it has to be the very entry that settings() lists.
const Setting& setting_named(const std::string& name) {
  if (const Setting* s = protocol::find_setting(name)) return *s;
  std::string known;
  for (const auto& s : protocol::settings()) known += (known.empty() ? "" : ", ") + std::string(s.key);
  throw ValueError("unknown setting '" + name + "'; the settings are: " + known);
}

// Reading from address 0 lets a setting's address serve directly as an index into the result.
Bytes read_settings(Context& c) { return c.link().read_store(0, kConfigBytes); }

// What the device does with a value it does not accept: it replaces it
// with its repair value, which is not the value it holds now.
std::string outside_text(const Setting& s, std::uint16_t stored, const std::optional<Bytes>& held) {
  // A setting without a repair value of its own is described with its first-start value. `held`
  // may be empty when the device could not be read; the text then leaves out what it holds now.
  std::string text = std::string(s.key) + "=" + format_value(s, stored) + " is outside what the device accepts (" +
                     accepted_text(s) + "): it would replace it with " +
                     format_value(s, s.repair.value_or(s.first_start));
  if (held) text += " (it holds " + format_value(s, stored_in(s, *held)) + " now)";
  return text;
}

// "address 21-135", "address 3".
std::string range_text(const ByteRun& w) {
  // The last address is inclusive: 115 bytes from address 21 end at 135. The run must not be
  // empty, or the subtraction would go below its start.
  const auto last = w.address + w.bytes.size() - 1;
  return "address " + std::to_string(w.address) + (last == w.address ? "" : "-" + std::to_string(last));
}

std::string ranges_text(std::span<const ByteRun> writes) {
  std::string s;
  // Later ranges lose the eight characters of "address ", which gives "address 0-3, 21-30 (2
  // writes)".
  for (const auto& w : writes) s += (s.empty() ? "" : ", ") + range_text(w).substr(s.empty() ? 0 : 8);
  return s + " (" + std::to_string(writes.size()) + (writes.size() == 1 ? " write)" : " writes)");
}

// What a stopped series of writes left: those answered, the one sent
// without an answer, those never sent, and the command that finishes it.
void report_stopped(Context& c, std::span<const ByteRun> writes, std::size_t answered, const LinkError& e,
                    const std::string& again) {
  // `answered` is also the index of the write that failed, so it must be less than the number of
  // writes. The last run tells whether settings are part of this series.
  const bool settings_last = writes.back().address < kConfigBytes;
  c.err << "korvalt-ctl: stopped at write " << answered + 1 << " of " << writes.size() << ": " << e.what() << "\n";
  c.err << "written: " << (answered == 0 ? "nothing" : ranges_text(writes.first(answered))) << "\n";
  c.err << "sent without an answer: " << range_text(writes[answered]) << " (the device holds all of it or none of it)\n";
  if (answered + 1 < writes.size()) c.err << "not written: " << ranges_text(writes.subspan(answered + 1)) << "\n";
  // Said only while the settings write is still to come. If the last write is the one that failed,
  // the settings may already have been stored.
  if (settings_last && answered + 1 < writes.size()) c.err << "the settings go last: the device still runs on its own\n";
  c.err << "to finish: " << again << " (it reads what the device holds and writes only what still differs)\n";
}

// Sends the writes in their order, a line for each as it is answered, then
// reads the range back into `got`. On trouble on the link says what was
// and was not written and how to finish, and returns false.
bool write_and_read_back(Context& c, std::span<const ByteRun> writes, std::size_t size, bool show_bytes,
                         const std::string& again, Bytes& got) {
  std::size_t total = 0;
  for (const auto& w : writes) total += w.bytes.size();
  // Declared outside the try block so that the handler can tell which write failed.
  std::size_t answered = 0;
  try {
    // The bar appears only when the whole store is involved, not for a settings-only change. It
    // lives inside the try block, so it is gone before the handler prints its report.
    ProgressBar bar(c.err, c.progress_bar && size > kConfigBytes, "writing  ", total, c.progress);
    std::size_t done = 0;
    for (const auto& w : writes) {
      // The callback counts within the current write, so the bytes of the earlier writes are
      // added: 40 bytes done and 10 of this write show as 50.
      c.link().write_store(w.address, w.bytes, [&](std::size_t n) { bar.update(done + n); });
      done += w.bytes.size();
      // Counted only after write_store returns, because a write that throws may or may not have
      // reached the device.
      ++answered;
      c.out << "wrote " << range_text(w);
      if (show_bytes)
        c.out << ": " << hex_bytes(w.bytes) << "\n";
      else
        c.out << " (" << w.bytes.size() << (w.bytes.size() == 1 ? " byte)\n" : " bytes)\n");
    }
  } catch (const LinkError& e) {
    report_stopped(c, writes, answered, e, again);
    return false;
  }
  // A separate try block, because a failure here means something else: all writes were answered
  // and only the check is missing.
  try {
    ProgressBar bar(c.err, c.progress_bar && size > kConfigBytes, "verifying", size, c.progress);
    // Reads the full range and not just the written runs, so a byte the device changed elsewhere
    // is found too.
    got = c.link().read_store(0, size, [&](std::size_t n) { bar.update(n); });
  } catch (const LinkError& e) {
    c.err << "korvalt-ctl: every write was answered, but reading them back failed: " << e.what() << "\n"
          << "to check: " << again << " (it writes nothing when the device holds it all)\n";
    return false;
  }
  return true;
}

// Reports every setting and store byte that came back other than written.
// Returns whether all came back as written.
bool report_read_back(Context& c, std::span<const std::uint8_t> wanted, std::span<const std::uint8_t> got,
                      const std::map<const Setting*, std::string>& asked = {}) {
  const auto diff = differences(wanted, got);
  if (diff.empty()) {
    c.out << "verified: the device holds every byte as written\n";
    return true;
  }
  for (const auto& s : protocol::settings()) {
    const auto w = stored_in(s, wanted), g = stored_in(s, got);
    if (w == g) continue;
    // A difference in a setting the user named is reported as a repair of the value sent. One in
    // any other setting is reported as the device's own change. Restore and defaults pass no
    // `asked`, so their differences are all of the second sort.
    const auto it = asked.find(&s);
    if (it != asked.end())
      c.err << s.key << ": sent " << format_value(s, w) << ", the device repaired it to " << format_value(s, g) << "\n";
    else
      c.err << s.key << ": the device changed it from " << format_value(s, w) << " to " << format_value(s, g)
            << " when it saved its settings\n";
  }
  // Taking the first store byte from the end of `diff` relies on ascending addresses, with the
  // settings before the rest. With five differences, two of them in the store, it is diff[3].
  const std::size_t store_bytes = store_bytes_among(diff);
  if (store_bytes > 0)
    c.err << store_bytes << " byte" << (store_bytes == 1 ? "" : "s") << " of the store from address " << kConfigBytes
          << " on did not read back as written (first at address " << diff[diff.size() - store_bytes] << ")\n";
  c.err << "not verified: the device holds something else than was written\n";
  return false;
}

// One line a changed setting: "light_threshold: 3.0 g -> 3.5 g".
std::size_t print_setting_changes(Context& c, std::span<const std::uint8_t> from, std::span<const std::uint8_t> to) {
  // The count is the result that matters to change_settings, where 0 means there is nothing to
  // send.
  std::size_t n = 0;
  for (const auto& s : protocol::settings()) {
    const auto a = stored_in(s, from), b = stored_in(s, to);
    if (a == b) continue;
    c.out << s.key << ": " << format_value(s, a) << " -> " << format_value(s, b) << "\n";
    ++n;
  }
  return n;
}

void print_dry_run(Context& c, std::span<const ByteRun> writes) {
  for (const auto& w : writes) c.out << "would write " << range_text(w) << ": " << hex_bytes(w.bytes) << "\n";
  c.out << "dry run: nothing was sent\n";
}

// Shows the settings that change and writes only their bytes, then checks
// what the device kept.
int change_settings(Context& c, std::span<const std::uint8_t> held, std::span<const std::uint8_t> wanted, bool dry_run,
                    const char* what, const std::string& again, const std::map<const Setting*, std::string>& asked = {}) {
  // This prints the changes as well as counting them, so a dry run shows them too.
  if (print_setting_changes(c, held, wanted) == 0) {
    c.out << "nothing to change: the device already holds " << what << "\n";
    return kExitDone;
  }
  // All the settings in one request: the device takes all or none of them.
  const auto writes = ordered_writes(held, wanted, 0);
  // By now the device has been read but not written, so the dry run lists the real differences.
  if (dry_run) {
    print_dry_run(c, writes);
    return kExitDone;
  }
  Bytes got;
  if (!write_and_read_back(c, writes, wanted.size(), true, again, got)) return kExitNotDone;
  // The bytes have been sent even when this returns kExitNotDone: that status then means the
  // device kept something else.
  return report_read_back(c, wanted, got, asked) ? kExitDone : kExitNotDone;
}

}  // namespace

int show_settings(Context& c, bool json) {
  const Bytes block = read_settings(c);
  if (json) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& s : protocol::settings()) {
      const auto stored = stored_in(s, block);
      nlohmann::ordered_json e;
      e["name"] = s.key;
      e["label"] = s.label;
      e["value"] = format_value(s, stored);
      e["stored"] = stored;
      e["unit"] = s.unit;
      e["accepted"] = accepted_text(s);
      // Left out for a setting without a range, so a reader of the JSON has to allow for the
      // missing key.
      if (s.accepted) e["accepted_stored"] = {s.accepted->min, s.accepted->max};
      e["kept_by_device"] = accepts(s, stored);
      e["address"] = s.address;
      e["bytes"] = std::vector<int>(block.begin() + s.address, block.begin() + s.address + s.width);
      list.push_back(e);
    }
    c.out << nlohmann::ordered_json{{"settings", list}}.dump(2) << "\n";
    return kExitDone;
  }
  // setw applies to the next item only, so it is repeated for each column. It pads but never cuts,
  // so a long value pushes the rest of its row to the right.
  c.out << std::left << std::setw(21) << "setting" << std::setw(13) << "value" << std::setw(19) << "accepted"
        << std::setw(9) << "address" << "bytes\n";
  for (const auto& s : protocol::settings()) {
    const auto stored = stored_in(s, block);
    std::string value = format_value(s, stored);
    if (!accepts(s, stored)) value += " (out of range)";
    c.out << std::left << std::setw(21) << s.key << std::setw(13) << value << std::setw(19) << accepted_text(s)
          << std::setw(9) << address_text(s) << hex_bytes(bytes_of(s, block)) << "\n";
  }
  c.out << "change with: korvalt-ctl set NAME=VALUE...\n";
  return kExitDone;
}

int get_settings(Context& c, const std::vector<std::string>& names) {
  std::vector<const Setting*> wanted;
  // All names are resolved before the read, so one unknown name ends the command with no output.
  // The lines come out in the order asked, repeats included.
  for (const auto& n : names) wanted.push_back(&setting_named(n));
  const Bytes block = read_settings(c);
  for (const auto* s : wanted) c.out << s->key << "=" << format_value(*s, stored_in(*s, block)) << "\n";
  return kExitDone;
}

int set_settings(Context& c, const std::vector<std::string>& assignments, bool force, bool dry_run) {
  // Every value is checked before anything goes to the device.
  std::map<const Setting*, std::string> asked;
  std::vector<std::pair<const Setting*, std::uint16_t>> values;
  std::optional<std::pair<const Setting*, std::uint16_t>> outside;  // the first value the device would not keep
  for (const auto& a : assignments) {
    // Splits at the first '='; any further one belongs to the value and is left for parse_value to
    // judge.
    const auto eq = a.find('=');
    if (eq == std::string::npos) throw ValueError("'" + a + "' is not NAME=VALUE (for example light_threshold=3.5)");
    const Setting& s = setting_named(a.substr(0, eq));
    const std::uint16_t stored = parse_value(s, a.substr(eq + 1));
    // Only the first value outside its range is kept, and the refusal or warning names that one
    // alone.
    if (!accepts(s, stored) && !outside) outside.emplace(&s, stored);
    asked[&s] = a;
    // A setting given twice is stored twice in this order, so the last one wins, as it does in
    // `asked`.
    values.emplace_back(&s, stored);
  }
  std::optional<Bytes> held;
  if (outside && !force) {
    // Read only to say what the device holds now; the refusal stands without it.
    try {
      // If this read fails, `held` stays empty and the refusal leaves out the current value.
      held = read_settings(c);
    } catch (const std::exception&) {
    }
    throw ValueError(outside_text(*outside->first, outside->second, held) + "; --force sends it anyway");
  }
  for (const auto& [s, stored] : values)
    if (!s->loaded) c.err << "note: the device stores " << s->key << " but does not use it\n";
  // The block must be complete, because the new values are laid over a copy of it and the bytes of
  // all other settings have to stay as they are.
  held = read_settings(c);
  if (outside) c.err << "warning: " << outside_text(*outside->first, outside->second, held) << "; sending it as --force asks\n";
  Bytes wanted = *held;
  for (const auto& [s, stored] : values) store_into(*s, stored, wanted);
  std::string again = "korvalt-ctl set";
  for (const auto& a : assignments) again += " " + a;
  // Without --force the repeated command would be refused for the same value.
  if (outside) again += " --force";
  return change_settings(c, *held, wanted, dry_run, "these values", again, asked);
}

int write_defaults(Context& c, bool dry_run) {
  // The whole block is the target, but only the bytes that differ from what the device holds are
  // written.
  return change_settings(c, read_settings(c), protocol::first_start_block(), dry_run, "the first-start values",
                         "korvalt-ctl defaults");
}

int backup_store(Context& c, const std::filesystem::path& file, bool force) {
  std::error_code ec;
  // The overload with `ec` does not throw; a path that cannot be examined counts as not existing
  // here. Asking first spares the user a full read that ends in a refusal.
  if (!force && std::filesystem::exists(file, ec))
    throw ValueError(file.string() + " exists: name another file, or add --force to replace it");
  BackupOrigin origin{.written = utc_now(), .tool = cli::version_of("korvalt-ctl"), .device = {}};
  // The device names itself only in the banner of a start: kept if one
  // comes while the backup runs (a device powered on as the port opens).
  c.link().on_event([&](const protocol::LinkEvent& e, Clock::time_point) {
    if (const auto* t = std::get_if<protocol::TextLine>(&e))
      if (auto id = device_identity(t->text)) origin.device = *id;
  });
  Bytes store;
  {
    ProgressBar bar(c.err, c.progress_bar, "reading  ", kImageSize, c.progress);
    store = c.link().read_store(0, kImageSize, [&](std::size_t n) { bar.update(n); });
  }
  c.link().on_event({});
  // Reached only after a complete read, since a link error leaves by exception. With --force, a
  // failed read therefore does not touch the old file.
  save_backup(file, store, origin);
  c.out << "saved " << protocol::settings().size() << " settings and the " << kImageSize << "-byte store to "
        << file.string() << "\n";
  return kExitDone;
}

int restore_store(Context& c, const std::filesystem::path& file, bool dry_run) {
  // The file is loaded before the device is read, so an exception from loading it ends the command
  // without any traffic for it.
  const Bytes wanted = load_backup(file);
  Bytes held;
  {
    ProgressBar bar(c.err, c.progress_bar, "reading  ", kImageSize, c.progress);
    held = c.link().read_store(0, kImageSize, [&](std::size_t n) { bar.update(n); });
  }
  const auto diff = differences(held, wanted);
  if (diff.empty()) {
    c.out << "nothing to change: the device already holds " << file.string() << "\n";
    return kExitDone;
  }
  // The settings are listed by name and value; differences in the rest of the store are only
  // counted below.
  print_setting_changes(c, std::span(held).first(kConfigBytes), std::span(wanted).first(kConfigBytes));
  const std::size_t store_bytes = store_bytes_among(diff);
  if (store_bytes > 0) c.out << store_bytes << " more byte" << (store_bytes == 1 ? "" : "s") << " of the store differ\n";
  // Changed bytes at 100 and 106 have five unchanged ones between them, fewer than the gap allows,
  // so they can share one request.
  const auto writes = ordered_writes(held, wanted, kRestoreJoinGap);
  if (dry_run) {
    print_dry_run(c, writes);
    return kExitDone;
  }
  Bytes got;
  // The bytes are not printed, since a restore can write most of the store; each line gives the
  // range and the size. The restore command itself serves as the way to resume, because it
  // compares with the device afresh.
  if (!write_and_read_back(c, writes, wanted.size(), false, "korvalt-ctl restore " + file.string(), got))
    return kExitNotDone;
  // "restored" is printed only when the read-back matches the file byte for byte.
  if (!report_read_back(c, wanted, got)) return kExitNotDone;
  c.out << "restored " << file.string() << "\n";
  return kExitDone;
}

}  // namespace korvalt::ctl
