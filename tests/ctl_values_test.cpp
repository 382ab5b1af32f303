// korvalt-ctl's pieces that need no device: settings in people's units, the
// backup file, the bytes a write sends, the diagnostic line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/ctl/backup_file.h"
#include "tools/ctl/event_text.h"
#include "tools/ctl/recording.h"
#include "tools/ctl/setting_values.h"
#include "tools/ctl/store_changes.h"
#include "tools/protocol/config_map.h"

namespace {

namespace ctl = korvalt::ctl;
namespace proto = korvalt::protocol;
using proto::Bytes;

// The key must be one the config map lists: the lookup's result is dereferenced without a check,
// so a misspelt key in a case table is not reported as a failed expectation.
const proto::Setting& setting(const char* key) { return *proto::find_setting(key); }

// One pairing used in both directions: the format test turns stored into text, the parse test
// turns text into stored.
struct Shown {
  const char* key;
  std::uint16_t stored;
  const char* text;
};

TEST(CtlValues, FormatsInTheUnitsAPersonUses) {
  // Light and severe thresholds are stored in tenths of a g, so 159 reads 15.9 g, while the
  // permanent threshold is shown as the bare number. A stored number with no name is still shown
  // rather than refused: sample_count 3 gives "code 3", impact_axis 7 gives "7", light_enable 2
  // gives "2".
  const Shown cases[] = {
      {"sample_count", 0, "5 samples"},    {"sample_count", 2, "15 samples"},  {"sample_count", 3, "code 3"},
      {"impact_axis", 0, "x"},             {"impact_axis", 3, "magnitude"},    {"impact_axis", 7, "7"},
      {"light_enable", 1, "on"},           {"severe_invert", 0, "off"},        {"light_enable", 2, "2"},
      {"light_threshold", 30, "3.0 g"},    {"light_threshold", 5, "0.5 g"},    {"severe_threshold", 159, "15.9 g"},
      {"light_delay", 9999, "9999 ms"},    {"severe_alarm_time", 10, "10 s"},  {"permanent_threshold", 45, "45"},
      {"permanent_delay", 300, "300"},     {"rocking_enable", 1, "on"},
  };
  for (const auto& c : cases) EXPECT_EQ(ctl::format_value(setting(c.key), c.stored), c.text) << c.key << " " << c.stored;
}

TEST(CtlValues, ParsesWithOrWithoutTheUnit) {
  // Several spellings lead to one stored number: "3.5", "3.5 g", "3.5g" and "3.50" all give 35,
  // since a trailing zero adds no precision. Parsing does not apply the accepted range: "16" for
  // the severe threshold gives 160, although that range ends at 15.9 g. Whether the device keeps a
  // value is a separate question, put to accepts.
  const Shown cases[] = {
      {"light_threshold", 35, "3.5"},  {"light_threshold", 35, "3.5 g"},  {"light_threshold", 35, "3.5g"},
      {"light_threshold", 30, "3"},    {"light_threshold", 3, "0.3"},     {"light_threshold", 5, ".5"},
      {"light_threshold", 35, "3.50"}, {"severe_threshold", 160, "16"},   {"light_delay", 50, "50 ms"},
      {"light_delay", 50, "50ms"},     {"severe_delay", 0, "0"},          {"light_alarm_time", 99, "99 s"},
      {"sample_count", 0, "5"},        {"sample_count", 2, "15 samples"}, {"impact_axis", 2, "z"},
      {"impact_axis", 3, "magnitude"}, {"light_enable", 1, "on"},         {"light_invert", 0, "off"},
      {"light_enable", 1, "1"},        {"severe_invert", 0, "0"},         {"permanent_delay", 65535, "65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(ctl::parse_value(setting(c.key), c.text), c.stored) << c.key << " " << c.text;
}

TEST(CtlValues, RefusesWhatHasNoStoredFormAndSaysWhy) {
  struct Bad {
    const char* key;
    const char* text;
    const char* why;
  };
  // Each text fails for its own reason. "3.25" would need hundredths, "26" would be 260 tenths
  // where one byte ends at 255, and 70000 is past the 65535 of a two-byte setting. The expected
  // texts are fragments of the message, so its wording around them may change freely.
  const Bad cases[] = {
      {"light_threshold", "3.25", "more than one decimal"},
      {"light_threshold", "abc", "'abc' is not a value in g with one decimal, such as 3.5"},
      {"light_threshold", "3,5", "'3,5' is not a value in g with one decimal, such as 3.5 (a point, not a comma)"},
      {"light_threshold", "-1", "'-1' is not a value in g with one decimal"},
      {"light_threshold", "", "is not a value in g"},
      {"light_threshold", "26", "does not fit"},            {"light_threshold", "3.5 ms", "is not a value in g"},
      {"light_delay", "70000", "does not fit"},             {"light_delay", "1e3", "not a whole number"},
      {"light_delay", "2.5", "not a whole number"},         {"sample_count", "7", "5|10|15"},
      {"impact_axis", "w", "x|y|z|magnitude"},              {"light_enable", "yes", "not on or off"},
  };
  for (const auto& c : cases) {
    try {
      // Reaching the line after this call means the value was taken, which is the failure. Only
      // ValueError is caught here; an exception of another type leaves the loop and fails the
      // test.
      ctl::parse_value(setting(c.key), c.text);
      ADD_FAILURE() << c.key << " took '" << c.text << "'";
    } catch (const ctl::ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
      // rfind with position 0 can match only at the very start, so this checks that the message
      // begins with the key.
      EXPECT_EQ(std::string(e.what()).rfind(c.key, 0), 0u) << "names the setting: " << e.what();
    }
  }
}

// Whatever show prints, set takes back as the same stored number.
TEST(CtlValues, EveryAcceptedValueSurvivesFormatThenParse) {
  for (const auto& s : proto::settings()) {
    // A setting without an accepted range is tried over all that its width can hold, up to 255 or
    // 65535.
    const std::uint16_t last = s.accepted ? s.accepted->max : (s.width == 2 ? 0xFFFF : 0xFF);
    const std::uint16_t first = s.accepted ? s.accepted->min : 0;
    // The counter is wider than the stored type on purpose: with last at 65535, a 16-bit counter
    // would wrap to 0 and the loop would not end.
    for (unsigned v = first; v <= last; ++v) {
      if (ctl::kind_of(s) == ctl::ValueKind::Switch && v > 1) break;  // shown as a number, typed as on|off
      // Only 0 to 3 have axis names. Values rise, so the first one without a name ends the loop
      // for this setting.
      if (ctl::kind_of(s) == ctl::ValueKind::Axis && v > 3) break;
      ASSERT_EQ(ctl::parse_value(s, ctl::format_value(s, static_cast<std::uint16_t>(v))), v) << s.key;
    }
  }
}

TEST(CtlValues, RangesAreTheOnesTheDeviceKeeps) {
  EXPECT_EQ(ctl::accepted_text(setting("light_threshold")), "0.1 g to 15.9 g");
  EXPECT_EQ(ctl::accepted_text(setting("severe_threshold")), "2.1 g to 15.9 g");
  EXPECT_EQ(ctl::accepted_text(setting("light_alarm_time")), "1 s to 99 s");
  EXPECT_EQ(ctl::accepted_text(setting("tilt_axis")), "any (not checked)");
  EXPECT_FALSE(ctl::accepts(setting("light_threshold"), 160));
  // One step below the lowest kept value, 2.1 g, which is stored as 21. The next line tries the
  // limit itself, so the two together fix where the range begins.
  EXPECT_FALSE(ctl::accepts(setting("severe_threshold"), 21 - 1));
  EXPECT_TRUE(ctl::accepts(setting("severe_threshold"), 21));
  EXPECT_FALSE(ctl::accepts(setting("light_alarm_time"), 0));
  EXPECT_TRUE(ctl::accepts(setting("permanent_threshold"), 255));
}

// ---- The bytes a write sends ----------------------------------------------------

TEST(CtlStoreChanges, OnlyChangedBytesOrRunsJoinedOverShortGaps) {
  const Bytes held(30, 0);
  Bytes wanted = held;
  wanted[3] = 1;
  wanted[4] = 2;
  wanted[10] = 3;
  wanted[29] = 4;
  // The last two arguments are the address of the first byte and the longest unchanged gap to send
  // along. With a gap of 0 only neighbours share a run: 3 and 4 together, 10 and 29 alone.
  const auto exact = ctl::changed_runs(held, wanted, 0, 0);
  ASSERT_EQ(exact.size(), 3u);
  EXPECT_EQ(exact[0].address, 3u);
  EXPECT_EQ(exact[0].bytes, (Bytes{1, 2}));
  EXPECT_EQ(exact[1].address, 10u);
  EXPECT_EQ(exact[2].address, 29u);
  // Five unchanged bytes, 5 to 9, lie between the first two changes, within the 12 allowed, so one
  // run covers 3 to 10 and carries those zeros too. The 18 bytes from 11 to 28 are too many to
  // join. Addresses are counted from 100, so index 3 becomes 103.
  const auto joined = ctl::changed_runs(held, wanted, 100, 12);
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].address, 103u);
  EXPECT_EQ(joined[0].bytes, (Bytes{1, 2, 0, 0, 0, 0, 0, 3}));
  EXPECT_EQ(joined[1].address, 129u) << "18 unchanged bytes are more than a new request";
  EXPECT_TRUE(ctl::changed_runs(held, held, 0, 12).empty());
}

TEST(CtlStoreChanges, StoreBytesAreThoseFromAddress21On) {
  // Both sides of the boundary are present: 0, 13 and 20 are not counted, while 21, 22 and 1023
  // are.
  const std::vector<std::size_t> differing = {0, 13, 20, 21, 22, 1023};
  EXPECT_EQ(ctl::store_bytes_among(differing), 3u);
  EXPECT_EQ(ctl::store_bytes_among(std::vector<std::size_t>{21}), 1u);
  EXPECT_EQ(ctl::store_bytes_among(std::vector<std::size_t>{20}), 0u);
}

// ---- The backup file -----------------------------------------------------------

Bytes sample_store() {
  Bytes store(proto::kImageSize, 0);
  const auto first = proto::first_start_block();
  std::copy(first.begin(), first.end(), store.begin());
  // This is the byte of light_threshold: 35 is the "3.5 g" that the backup tests look for and
  // edit.
  store[3] = 35;
  store[500] = 0xAB;
  store[1023] = 0xFF;
  return store;
}

TEST(CtlBackup, StoreAndSettingsComeBackAsSaved) {
  const auto json = ctl::backup_json(sample_store());
  EXPECT_NE(json.find("\"light_threshold\": \"3.5 g\""), std::string::npos) << json;
  EXPECT_EQ(ctl::parse_backup(json), sample_store());
}

TEST(CtlBackup, TheOriginKeysAreWrittenWhenKnownAndNeverNeeded) {
  const ctl::BackupOrigin origin{.written = "2027-01-02T11:40:00Z", .tool = "korvalt-ctl 1.0", .device = "Hw 1 Fw 1.0"};
  const auto json = ctl::backup_json(sample_store(), origin);
  // The match spans several lines, so it fixes the order of the keys and the two-space indent as
  // well as their values.
  EXPECT_NE(json.find("\"korvalt_backup\": 1,\n  \"written\": \"2027-01-02T11:40:00Z\",\n  \"tool\": \"korvalt-ctl 1.0\",\n"
                      "  \"device\": \"Hw 1 Fw 1.0\",\n"),
            std::string::npos)
      << json;
  EXPECT_EQ(ctl::parse_backup(json), sample_store());
  const auto unknown_device = ctl::backup_json(sample_store(), {.written = "x", .tool = "y", .device = {}});
  EXPECT_EQ(unknown_device.find("\"device\""), std::string::npos) << "left out, not empty";

  // An identity needs a leading tab and two filled fields parted by a tab, which are then joined
  // by a space. The refused texts have an empty first field, no tabs, no second field, or nothing
  // at all.
  EXPECT_EQ(ctl::device_identity("\tHw 1\tFw 1.0"), "Hw 1 Fw 1.0");
  for (const char* other : {"\t\tSensor de Korvalt", "Hw 1 Fw 1.0", "\tHw 1", ""})
    EXPECT_FALSE(ctl::device_identity(other).has_value()) << other;
}

TEST(CtlBackup, RefusesAFileThatIsNotAConsistentBackup) {
  const std::string good = ctl::backup_json(sample_store());
  // Each call edits a fresh copy of the good file, at the first match only, so a case differs from
  // a valid backup in one place. If the text to replace is absent, the expectation names it and
  // replace then throws std::out_of_range, which ends the test.
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Bad {
    std::string text;
    const char* why;
  };
  // A backup holds each setting twice, as text and within the hexadecimal bytes, and the two must
  // agree. Changing 3.5 g to 4.0 g in the text alone leaves 0x23, which is 35, in the bytes, so
  // the file is refused. The number cases show that the format must be written as the integer 1,
  // as even 1.0 is turned down, and that a number too large for a double is reported by its key.
  const Bad cases[] = {
      {"{\"settings\": ", "not JSON"},
      {"[1, 2]", "not a korvalt-ctl backup"},
      {edit("\"korvalt_backup\": 1", "\"korvalt_backup\": 2"), "\"korvalt_backup\" is 2: this tool reads format 1"},
      {edit("\"korvalt_backup\": 1", "\"korvalt_backup\": 1.0"), "\"korvalt_backup\" is 1.0"},
      {edit("\"korvalt_backup\": 1", "\"korvalt_backup\": 1e400"), "\"korvalt_backup\" holds a number out of range"},
      {edit("\"light_threshold\": \"3.5 g\"", "\"light_threshold\": 1e999"),
       "\"light_threshold\" in \"settings\" holds a number out of range"},
      {edit("\"light_threshold\": \"3.5 g\"", "\"light_threshold\": 35"), "setting \"light_threshold\" is 35: it must be text"},
      {edit("\"light_threshold\": \"3.5 g\",", "\"light_threshold\": \"3.5 g\", \"light_threshold\": \"4.0 g\","),
       "\"light_threshold\" in \"settings\" appears twice"},
      {edit("\"korvalt_backup\": 1,", "\"korvalt_backup\": 1, \"korvalt_backup\": 1,"), "\"korvalt_backup\" appears twice"},
      {edit("\"light_threshold\": \"3.5 g\"", "\"light_threshold\": \"99 g\""), "setting \"light_threshold\": "},
      {edit("\"light_threshold\": \"3.5 g\"", "\"light_threshold\": \"4.0 g\""), "changed in one place only"},
      {edit("\"light_threshold\": \"3.5 g\"", "\"light_threshold\": \"3.55 g\""), "more than one decimal"},
      {edit("\"light_threshold\": \"3.5 g\",", ""), "\"light_threshold\" is missing"},
      {edit("\"tilt_axis\"", "\"tilt\""), "unknown setting \"tilt\""},
      {edit("01030123", "0103012g"), "not hexadecimal"},
      {edit("01030123", "010301"), "not 64 hexadecimal digits"},
      {edit("\"korvalt_backup\": 1,", "\"korvalt_backup\": 1, \"tool\": 5,"), "\"tool\" must be text"},
  };
  for (const auto& c : cases) {
    try {
      ctl::parse_backup(c.text);
      ADD_FAILURE() << "took: " << c.why;
    } catch (const ctl::BackupError& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

// ---- The diagnostic line -------------------------------------------------------

TEST(CtlRecording, ReadsOnlyWholeDiagnosticLines) {
  // A whole line is the word and three numbers, each closed by a semicolon. The refused lines lack
  // a number or the last semicolon, leave a field empty, add a fourth number or hold a letter.
  const auto v = ctl::parse_diagnostic_line("Impacto;1.00;0.00;-0.05;");
  // ASSERT rather than EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(v.has_value());
  EXPECT_DOUBLE_EQ((*v)[0], 1.0);
  EXPECT_DOUBLE_EQ((*v)[1], 0.0);
  EXPECT_DOUBLE_EQ((*v)[2], -0.05);
  for (const char* other : {"Impacto;1.00;0.00;", "Impacto;1.00;0.00;-0.05", "Impacto;1.00;;-0.05;", "X:0.00",
                            "Impacto;1.00;0.00;-0.05;7;", "Impacto;a;0.00;0.00;"})
    EXPECT_FALSE(ctl::parse_diagnostic_line(other).has_value()) << other;
}

// ---- What monitor prints ----------------------------------------------------------

TEST(CtlMonitor, EventsAreDecodedForPeople) {
  EXPECT_EQ(ctl::describe_event(proto::TextLine{"fallo check:9A3"}), "text  fallo check:9A3");
  // The address 0x010003 is printed as 3, without the part above its low sixteen bits. Data bytes
  // are counted and shown in hexadecimal.
  EXPECT_EQ(ctl::describe_event(proto::Response{0, 0, 0x010003, proto::kResultDone, {0x1e, 0x00}}),
            "frame read at 3: done, 2 bytes: 1e 00");
  EXPECT_EQ(ctl::describe_event(proto::Response{1, 0, 1024, proto::kResultRefused, {}}),
            "frame write at 1024: refused (result 0)");
  EXPECT_EQ(ctl::describe_event(proto::Response{3, 2, 0, proto::kResultDone, {}}), "frame outputs: done");
  // Bytes that form no frame are all shown in hexadecimal, even the printable ones: '#' appears as
  // 23.
  EXPECT_EQ(ctl::describe_event(proto::Garbage{{'#', 'K', 'O', 'V', 0x05}}), "bytes 23 4b 4f 56 05");
}

}  // namespace
