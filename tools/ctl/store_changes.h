// What a write must send to turn the bytes the device holds into the ones
// wanted, and what came back different.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tools/protocol/frames.h"

namespace korvalt::ctl {

struct ByteRun {
  std::uint32_t address;
  protocol::Bytes bytes;
};

// Runs of the changed bytes, `from` the address of both spans. Runs closer
// than `join_gap` unchanged bytes become one, which costs less on the line
// than a second request (13 bytes of frame); 0 sends only what changes.
std::vector<ByteRun> changed_runs(std::span<const std::uint8_t> held, std::span<const std::uint8_t> wanted,
                                  std::uint32_t from, std::size_t join_gap);

// The writes that turn the whole store held into the one wanted, in an
// order that leaves the device consistent after each: the store beyond the
// settings first, then the settings block (addresses 0 to 20) in one
// request, which the device commits whole or not at all. Until that last
// write the device runs on its own settings. One run a request (at most
// 115 bytes).
std::vector<ByteRun> ordered_writes(std::span<const std::uint8_t> held, std::span<const std::uint8_t> wanted,
                                    std::size_t join_gap);

// Addresses (from 0 of the spans) where the two differ.
std::vector<std::size_t> differences(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// How many of those addresses lie in the store past the settings' block
// (address 21 on): the bytes reported as "more bytes of the store".
std::size_t store_bytes_among(std::span<const std::size_t> addresses);

}  // namespace korvalt::ctl
