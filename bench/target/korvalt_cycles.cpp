// korvalt-cycles: the cycle benchmark's runs of firmware routines, on the
// project's instruction-level core and its Cortex-M0+ pricing.
//
//   korvalt-cycles --table   the pricing figures the report states, as JSON
//   korvalt-cycles IMAGE     a session on the linked image IMAGE
//
// A session reads one JSON request per line on stdin and answers each with
// one JSON line on stdout; memory lasts from one request to the next.
// Addresses and values are numbers, memory contents hex strings.
//   {"op": "write", "address": A, "bytes": "0102"}
//   {"op": "read", "address": A, "size": N}            -> {"bytes": "..."}
//   {"op": "snapshot"}    the memory reset goes back to (the loaded image at first)
//   {"op": "reset"}       back to the snapshot, read effects forgotten
//   {"op": "on_read", "address": A, "target": T, "bytes": "..."}
//                         a read of A first writes the bytes at T
//   {"op": "cache", "lines": N, "line_bytes": B}   (no sizes: the table's)
//   {"op": "call", "entry": A, "args": [r0, ...], "exclude": [[begin, end], ...],
//    "window": {"after_return_of": A, "until_store_to": A}, "until_unmasked": false}
//     -> {"result": r0, "counts": C, "excluded": C, "instructions": N, "lowest_sp": A,
//         "masked": [{"at": A, "lr": A, "counts": C}, ...], "window": {"opened": b, "closed": b}}
//   C = {"cycles", "flash_accesses", "cache_misses", "peripheral_accesses"}
// A request that fails is answered {"error": "what went wrong"}.
#include <cstdio>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/target/routine_counter.h"
#include "board/sim/core/elf_image.h"
#include "cortex_m0plus_cycles.h"

#include <board_wait.h>

namespace {

using nlohmann::json;
using namespace bench::target;
namespace cost = ::cortex_m0plus;

json counts_json(const Counts& c) {
  return {{"cycles", c.cycles},
          {"flash_accesses", c.flash_accesses},
          {"cache_misses", c.cache_misses},
          {"peripheral_accesses", c.peripheral_accesses}};
}

json table() {
  // An interrupt around its handler: entry and exit, the vector read from
  // flash and, after the return, the interrupted code fetched again; with a
  // cold cache both flash accesses miss. The handler's own first fetch is
  // the handler's.
  const Counts around{cost::interrupt_entry.cycles + cost::interrupt_exit.cycles, 2, 2, 0};
  return {{"flash_wait_states", cost::flash_wait_states.cycles},
          {"flash_cache_lines", cost::flash_cache_lines.cycles},
          {"flash_cache_line_bytes", cost::flash_cache_line_bytes.cycles},
          {"flash_cache_lines_other", cost::flash_cache_lines_other.cycles},
          {"interrupt_entry", cost::interrupt_entry.cycles},
          {"interrupt_exit", cost::interrupt_exit.cycles},
          {"interrupt_entry_and_exit", counts_json(around)},
          // The bounded waits: a turn of their loop as the board layer
          // prices it, and each bound.
          {"poll_turn", board::kPollTurnCycles},
          {"bound_sync", board::kBoundSync},
          {"bound_clock_ready", board::kBoundClockReady},
          {"bound_wdt_sync", board::kBoundWdtSync},
          {"bound_nvm_ready", board::kBoundNvmReady},
          {"bound_bus_phase", board::kBoundBusPhase},
          {"bound_start_wait", board::kBoundStartWait},
          {"bound_send_slot", board::kBoundSendSlot}};
}

std::vector<std::uint8_t> from_hex(const std::string& text) {
  if (text.size() % 2 != 0) throw std::runtime_error("bytes: an odd number of hex digits");
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
  }
  return text;
}

json call(RoutineCounter& counter, const json& r) {
  Call c{r.at("entry").get<std::uint32_t>(), r.value("args", std::vector<std::uint32_t>{}), {}, {},
         r.value("until_unmasked", false)};
  for (const auto& range : r.value("exclude", json::array()))
    c.excluded.emplace_back(range.at(0).get<std::uint32_t>(), range.at(1).get<std::uint32_t>());
  if (const auto w = r.find("window"); w != r.end() && !w->is_null())
    c.window = Window{w->at("after_return_of").get<std::uint32_t>(), w->at("until_store_to").get<std::uint32_t>()};
  const Outcome o = counter.run(c);
  json masked = json::array();
  for (const MaskedSpan& m : o.masked) masked.push_back({{"at", m.at}, {"lr", m.lr}, {"counts", counts_json(m.counts)}});
  return {{"result", o.result},
          {"counts", counts_json(o.counts)},
          {"excluded", counts_json(o.excluded)},
          {"instructions", o.instructions},
          {"lowest_sp", o.lowest_sp},
          {"masked", masked},
          {"window", {{"opened", o.window_opened}, {"closed", o.window_closed}}}};
}

json answer(RoutineCounter& counter, const json& r) {
  const std::string op = r.at("op").get<std::string>();
  if (op == "call") return call(counter, r);
  if (op == "write") {
    counter.write(r.at("address").get<std::uint32_t>(), from_hex(r.at("bytes").get<std::string>()));
  } else if (op == "read") {
    return {{"bytes", to_hex(counter.read(r.at("address").get<std::uint32_t>(), r.at("size").get<std::uint32_t>()))}};
  } else if (op == "snapshot") {
    counter.snapshot();
  } else if (op == "reset") {
    counter.reset();
  } else if (op == "on_read") {
    counter.on_read(r.at("address").get<std::uint32_t>(), r.at("target").get<std::uint32_t>(),
                    from_hex(r.at("bytes").get<std::string>()));
  } else if (op == "cache") {
    if (r.contains("lines"))
      counter.use_cache(r.at("lines").get<unsigned>(), r.at("line_bytes").get<unsigned>());
    else
      counter.use_table_cache();
  } else {
    throw std::runtime_error("no request \"" + op + "\"");
  }
  return json::object();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = "usage: korvalt-cycles IMAGE.elf | --table\n";
  if (argc != 2) {
    std::cerr << usage;
    return 2;
  }
  const std::string what = argv[1];
  if (what == "--table") {
    std::cout << table().dump() << '\n';
    return 0;
  }
  try {
    const auto image = board::sim::cpu::ElfImage::read(what);
    RoutineCounter counter(image);
    std::string line;
    while (std::getline(std::cin, line)) {
      json reply;
      try {
        reply = answer(counter, json::parse(line));
      } catch (const std::exception& e) {
        reply = {{"error", e.what()}};
      }
      std::cout << reply.dump() << '\n' << std::flush;
    }
  } catch (const std::exception& e) {
    std::cerr << "korvalt-cycles: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
