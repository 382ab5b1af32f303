// The built-in demonstration of korvalt-sim: a freshly programmed device
// boots, the PC reads its settings and shortens both alarm times, a light
// and a severe knock raise their alarms, and the alarms run out.
#pragma once

#include <string_view>

namespace korvalt::sim {

inline constexpr std::string_view kDemoScenario = R"(# built-in demonstration
0.5   read 0 21          # the PC reads the settings (addresses 0 to 20)
0.8   write 6 3          # light alarm time: 3 s
1.1   write 12 4         # severe alarm time: 4 s
1.5   debug              # debug text on: detections, alarm ends, status
2.0   knock z 3.5 150    # 3.5 g for 150 ms: the light alarm
8.0   knock z 6 150      # 6 g for 150 ms: the severe alarm (and the light)
15.0  end
)";

}  // namespace korvalt::sim
