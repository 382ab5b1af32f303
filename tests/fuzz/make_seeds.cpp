// Writes the seed corpus of the PC link's fuzz target: valid requests of
// every command, the debug toggle, requests split over passes, back to back
// and after noise, in the target's input format.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fuzz/pc_link_input.h"
#include "tools/protocol/frames.h"

namespace {

namespace proto = korvalt::protocol;
using pc_link_fuzz::Step;
using Bytes = std::vector<std::uint8_t>;

// A seed is a flat run of records, each a kind byte, a length byte and that many payload bytes.
// Both methods append and return the same object, so calls chain on a temporary, which push_back
// copies before it goes away.
struct Seed {
  Bytes bytes;
  Seed& step(Step kind, const Bytes& b) {
    bytes.push_back(static_cast<std::uint8_t>(kind));
    // One byte holds the length, so b must stay at 255 bytes or fewer: 256 would be recorded as 0
    // with all its bytes still appended.
    bytes.push_back(static_cast<std::uint8_t>(b.size()));
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  // The bytes cut into pieces of n, each taken by its own pass.
  Seed& in_pieces(const Bytes& b, std::size_t n) {
    // The last piece may be shorter: 12 bytes with n = 5 give 5, 5 and 2. An n of 0 would never
    // advance, and an empty b adds no record.
    for (std::size_t at = 0; at < b.size(); at += n)
      step(Step::OnePass, Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(std::min(b.size(), at + n))));
    return *this;
  }
};

Bytes cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\nwrites the seed corpus of pc_link_fuzz into DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  // The order of the pushes fixes the file numbers, so a seed added midway renumbers those after
  // it.
  std::vector<Seed> seeds;
  // Seven positions by six counts give seeds 0 to 41.
  for (std::uint32_t pos : {0u, 5u, 0x010005u, 1000u, 1023u, 1024u, 0xFFFFFFu})
    for (std::uint8_t count : {0, 1, 21, 51, 52, 255})
      seeds.push_back(Seed{}.step(Step::AtLineSpeed, proto::read_request(pos, count)));
  for (std::uint32_t pos : {0u, 3u, 14u, 1019u, 1020u, 1024u})
    seeds.push_back(Seed{}.step(Step::AtLineSpeed, proto::write_request(pos, Bytes{3, 160, 20, 0})));
  seeds.push_back(Seed{}.step(Step::OnePass, proto::write_request(600, Bytes(115, 0xA5))));
  seeds.push_back(Seed{}.step(Step::AtLineSpeed, proto::encode(proto::Request{1, 0, 200, 9, {1, 2}})));
  // The cast takes plain numbers, so the actions are walked by value: six by seven args, 42 seeds.
  for (std::uint8_t action = 0; action <= 5; ++action)
    for (std::uint8_t arg : {0, 1, 2, 3, 4, 5, 100})
      seeds.push_back(Seed{}.step(Step::AtLineSpeed, proto::mode_request(static_cast<proto::Action>(action), arg)));
  seeds.push_back(Seed{}.step(Step::AtLineSpeed, proto::encode(proto::Request{3, 2, 0, 0, {}})));
  seeds.push_back(Seed{}.step(Step::AtLineSpeed, proto::encode(proto::Request{2, 0, 0, 1, {0}})));
  seeds.push_back(Seed{}.step(Step::ThenSilence, proto::debug_toggle()).step(Step::ThenSilence, proto::debug_toggle()));
  seeds.push_back(Seed{}.step(Step::OnePass, proto::debug_toggle()).in_pieces(proto::read_request(0, 1), 5));
  seeds.push_back(Seed{}.in_pieces(proto::read_request(0, 21), 1));
  seeds.push_back(Seed{}.in_pieces(proto::write_request(30, Bytes(40, 7)), 9));
  // Joined into one payload, both requests are sent before the single pass that follows.
  seeds.push_back(Seed{}.step(Step::OnePass, cat(proto::read_request(1, 1), proto::read_request(2, 1))));
  seeds.push_back(Seed{}.step(Step::AtLineSpeed, cat(proto::read_request(1, 1), proto::mode_request(proto::Action::ManualLed, 2))));
  // The noise ends in a false start, '@' and 'x'. The empty step adds only a kind and a zero
  // length, for its silence, before a whole request.
  seeds.push_back(Seed{}.step(Step::ThenPause, Bytes{'\r', '\n', 0, '@', 'x'}).step(Step::ThenSilence, {}).step(
      Step::AtLineSpeed, proto::read_request(0, 3)));
  // For this kind the target itself puts "@KOV" in front and the CRC behind, so the payloads carry
  // neither.
  seeds.push_back(Seed{}.step(Step::WithCrc, Bytes{13, 0, 0, 0, 0, 0, 21}));
  seeds.push_back(Seed{}.step(Step::WithCrc, Bytes{0, 1, 0, 0, 1, 0, 2, 9, 9}));
  seeds.push_back(Seed{}.step(Step::WithCrc, Bytes{4, 1}));

  for (std::size_t i = 0; i < seeds.size(); ++i) {
    char name[32];
    // Padded to three digits, the names sort in push order; a rerun overwrites the same names.
    std::snprintf(name, sizeof name, "seed-%03zu", i);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(seeds[i].bytes.data()), static_cast<std::streamsize>(seeds[i].bytes.size()));
  }
  std::printf("%zu seeds in %s\n", seeds.size(), dir.c_str());
  return 0;
}
