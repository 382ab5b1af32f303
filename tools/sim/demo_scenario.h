// The built-in demonstration of korvalt-sim: a freshly programmed device
// boots, the PC reads its settings, a light and a severe knock raise their
// alarms, and the alarms run out.
#pragma once

#include <string_view>

namespace korvalt::sim {

inline constexpr std::string_view kDemoScenario = R"(# built-in demonstration
0.5   read 0 21          # the PC reads the settings (addresses 0 to 20)
1.0   debug              # debug text on: detections and alarm ends
2.0   knock z 3.5 150    # 3.5 g for 150 ms: the light alarm
8.0   knock z 6 150      # 6 g for 150 ms: the severe alarm
15.0  end
)";

}  // namespace korvalt::sim
