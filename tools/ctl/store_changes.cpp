#include "tools/ctl/store_changes.h"

#include <algorithm>

#include "tools/protocol/config_map.h"

namespace korvalt::ctl {

std::vector<ByteRun> changed_runs(std::span<const std::uint8_t> held, std::span<const std::uint8_t> wanted,
                                  std::uint32_t from, std::size_t join_gap) {
  std::vector<ByteRun> runs;
  std::size_t last_changed = 0;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (held[i] == wanted[i]) continue;
    if (!runs.empty() && i - last_changed <= join_gap + 1) {
      for (std::size_t k = last_changed + 1; k <= i; ++k) runs.back().bytes.push_back(wanted[k]);
    } else {
      runs.push_back({static_cast<std::uint32_t>(from + i), {wanted[i]}});
    }
    last_changed = i;
  }
  return runs;
}

std::vector<std::size_t> differences(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

std::size_t store_bytes_among(std::span<const std::size_t> addresses) {
  return static_cast<std::size_t>(
      std::ranges::count_if(addresses, [](std::size_t a) { return a >= protocol::kConfigBytes; }));
}

}  // namespace korvalt::ctl
