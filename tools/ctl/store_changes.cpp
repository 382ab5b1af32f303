/*
 * Compares two images of the device's store byte by byte and turns what differs into runs of bytes
 * with their addresses. changed_runs finds the runs; ordered_writes calls it separately for the
 * settings block and for the bytes past it, then cuts the results to request size. Nothing is sent
 * from here, and no state is kept between calls.
 */
#include "tools/ctl/store_changes.h"

#include <algorithm>

#include "tools/protocol/config_map.h"

namespace korvalt::ctl {

std::vector<ByteRun> changed_runs(std::span<const std::uint8_t> held, std::span<const std::uint8_t> wanted,
                                  std::uint32_t from, std::size_t join_gap) {
  std::vector<ByteRun> runs;
  std::size_t last_changed = 0;
  // held must be at least as long as wanted, since the length of wanted alone bounds the loop.
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (held[i] == wanted[i]) continue;
    // With join_gap 2 and the last change at 4, a change at 7 joins the run (7 - 4 <= 3) and one
    // at 8 starts another. The unchanged bytes between go in too, since a run has only one start
    // address.
    if (!runs.empty() && i - last_changed <= join_gap + 1) {
      for (std::size_t k = last_changed + 1; k <= i; ++k) runs.back().bytes.push_back(wanted[k]);
    } else {
      runs.push_back({static_cast<std::uint32_t>(from + i), {wanted[i]}});
    }
    last_changed = i;
  }
  return runs;
}

std::vector<ByteRun> ordered_writes(std::span<const std::uint8_t> held, std::span<const std::uint8_t> wanted,
                                    std::size_t join_gap) {
  const std::size_t settings = std::min(wanted.size(), protocol::kConfigBytes);
  std::vector<ByteRun> writes;
  if (wanted.size() > settings)
    writes = changed_runs(held.subspan(settings), wanted.subspan(settings), static_cast<std::uint32_t>(settings), join_gap);
  // One request from the first changed setting byte to the last.
  const auto block = changed_runs(held.first(settings), wanted.first(settings), 0, settings);
  writes.insert(writes.end(), block.begin(), block.end());
  // A request each, so that each is answered, or not, on its own.
  std::vector<ByteRun> requests;
  // With a limit of 115, a run of 250 bytes becomes requests of 115, 115 and 20, each with its own
  // address.
  for (const auto& w : writes)
    for (std::size_t at = 0; at < w.bytes.size(); at += protocol::kMaxWriteCount) {
      const auto end = std::min(w.bytes.size(), at + protocol::kMaxWriteCount);
      requests.push_back({static_cast<std::uint32_t>(w.address + at),
                          protocol::Bytes(w.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                          w.bytes.begin() + static_cast<std::ptrdiff_t>(end))});
    }
  return requests;
}

std::vector<std::size_t> differences(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::vector<std::size_t> out;
  // Bytes past the end of the shorter span are not reported.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

std::size_t store_bytes_among(std::span<const std::size_t> addresses) {
  return static_cast<std::size_t>(
      std::ranges::count_if(addresses, [](std::size_t a) { return a >= protocol::kConfigBytes; }));
}

}  // namespace korvalt::ctl
