// The device's text read for the page: power-on, debug state, diagnostic
// samples, alarm messages and the status block, as the firmware prints them.
#include "tools/ctl/serve/device_report.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using korvalt::ctl::serve::DeviceReport;
using nlohmann::json;

struct Fed {
  std::vector<json> events;
  // The callback holds this object's address, so a Fed must not be copied or moved once built.
  DeviceReport report{[this](json e) { events.push_back(std::move(e)); }};
  // The events other than the raw "line" ones.
  std::vector<json> findings(std::initializer_list<const char*> lines) {
    events.clear();
    double t = 0;
    for (const char* l : lines) report.line(l, t += 0.1);
    std::vector<json> out;
    for (auto& e : events)
      if (e["type"] != "line") out.push_back(e);
    return out;
  }
};

const char* kStars = "************************************************************";

TEST(ServeDeviceReport, TheBannerIsAPowerOnWithDebugOff) {
  Fed f;
  // Debug is turned on first, so that the false at the end shows the banner cleared it.
  f.findings({" - Debug ON - "});
  EXPECT_EQ(f.report.debug(), true);
  const auto found = f.findings({kStars, "\t\tSensor de Korvalt", "\tHw 1\tFw 1.0", kStars});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["type"], "power_on");
  EXPECT_EQ(found[0]["firmware"], "Hw 1 Fw 1.0");
  EXPECT_EQ(f.report.firmware(), "Hw 1 Fw 1.0");
  // The version line is the third of the batch, so the power-on carries its time and not that of
  // the closing stars.
  EXPECT_DOUBLE_EQ(*f.report.last_power_on(), 0.3);
  EXPECT_EQ(f.report.debug(), false);
}

TEST(ServeDeviceReport, DiagnosticLinesAreSamplesAndNotLogged) {
  Fed f;
  f.report.line("Impacto;1.00;0.00;-0.05;", 2.5);
  // Fed directly instead of through findings(), so a raw "line" event would be counted here too.
  ASSERT_EQ(f.events.size(), 1u);
  EXPECT_EQ(f.events[0]["type"], "sample");
  // The length of the vector: sqrt(1.00² + 0.00² + 0.05²) = 1.00125.
  EXPECT_NEAR(f.events[0]["m"].get<double>(), 1.00125, 1e-4);
  EXPECT_DOUBLE_EQ(f.events[0]["t"].get<double>(), 2.5);
}

TEST(ServeDeviceReport, AlarmsAsAnnouncedAndEnded) {
  Fed f;
  // The header sets the level and the values line completes the alarm, so six lines give two
  // alarms.
  const auto found = f.findings({"Detectado impacto leve:", "tr:3.10 - pk:4.02 - al:3.95", "",
                                 "Detectado impacto grave:", "tr:5.50 - pk:6.00 - al:5.75", "",
                                 "Fin alarma impacto grave", "", "Fin alarma impacto leve", ""});
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0]["type"], "alarm");
  EXPECT_EQ(found[0]["level"], "light");
  EXPECT_DOUBLE_EQ(found[0]["tr"].get<double>(), 3.10);
  EXPECT_DOUBLE_EQ(found[0]["pk"].get<double>(), 4.02);
  EXPECT_DOUBLE_EQ(found[0]["al"].get<double>(), 3.95);
  EXPECT_EQ(found[1]["level"], "severe");
  EXPECT_EQ(found[2]["type"], "alarm_end");
  EXPECT_EQ(found[2]["level"], "severe");
  EXPECT_EQ(found[3]["level"], "light");
  // A values line with no header before it is no alarm.
  EXPECT_TRUE(f.findings({"tr:3.10 - pk:4.02 - al:3.95"}).empty());
}

TEST(ServeDeviceReport, TheStatusBlockWithAndWithoutTheMeasure) {
  Fed f;
  auto found = f.findings({"X:0.00", "Y:0.00", "Z:1.00", "M:1.00", ""});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["type"], "status");
  EXPECT_DOUBLE_EQ(found[0]["z"].get<double>(), 1.0);
  EXPECT_DOUBLE_EQ(found[0]["m"].get<double>(), 1.0);
  found = f.findings({"X:0.10", "Y:-0.05", "Z:0.98", ""});
  ASSERT_EQ(found.size(), 1u);
  // Without an M line the key is absent, not 0.
  EXPECT_FALSE(found[0].contains("m"));
  EXPECT_DOUBLE_EQ(found[0]["y"].get<double>(), -0.05);
  // An empty line alone, or half a block, reports nothing.
  EXPECT_TRUE(f.findings({"", "X:0.10", ""}).empty());
}

}  // namespace
