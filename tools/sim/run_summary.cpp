/*
 * Writes a finished run's counts as text lines, each opening with the stamp of the run's end time,
 * and flushes the stream at the end. Lines about the stop reason, the serial endpoint and
 * unmodelled accesses appear just when there is something to report. The wall-time line is built
 * in pieces, with the pacing figures added before its closing newline.
 */
#include "tools/sim/run_summary.h"

#include "tools/sim/timeline.h"

namespace korvalt::sim {

void print_summary(std::FILE* out, const RunSummary& s) {
  const std::string at = time_stamp(s.end);
  const double virt = board::sim::to_seconds(s.end);
  // printf arguments get no conversion to the format's type, and uint64_t may be unsigned long, so
  // counts printed with %llu pass through this cast.
  auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  std::fprintf(out, "%ssummary: virtual time %.6f s, %llu passes of loop()\n", at.c_str(), virt, u(s.passes));
  if (!s.stopped_by.empty()) std::fprintf(out, "%ssummary: %s\n", at.c_str(), s.stopped_by.c_str());
  std::fprintf(out, "%ssummary: samples produced %llu, read %llu\n", at.c_str(), u(s.samples_produced),
               u(s.samples_read));
  std::fprintf(out, "%ssummary: alarms light latched %u ended %u, severe latched %u ended %u\n", at.c_str(),
               s.light.latched, s.light.ended, s.severe.latched, s.severe.ended);
  if (!s.endpoint.empty()) {
    std::fprintf(out, "%ssummary: serial %s: %llu bytes to the client, %llu from it", at.c_str(), s.endpoint.c_str(),
                 u(s.serial.to_client), u(s.serial.from_client));
    // Continues the endpoint line, which is why its newline is printed separately below.
    if (s.serial.dropped > 0)
      std::fprintf(out, "; %llu of the device's bytes lost: the other side did not read them", u(s.serial.dropped));
    std::fprintf(out, "\n");
  }
  // Only when there is one: a run that stays inside the models says nothing.
  if (s.unmodelled != 0)
    std::fprintf(out, "%ssummary: %llu register accesses no model implements (see the unmodelled: lines)\n",
                 at.c_str(), u(s.unmodelled));
  // Speed is virtual over wall seconds: 60 s simulated in 0.5 s prints 120x. A wall time of zero
  // prints 0x instead of dividing by it.
  std::fprintf(out, "%ssummary: wall time %.3f s, speed %.0fx", at.c_str(), s.wall_seconds,
               s.wall_seconds > 0 ? virt / s.wall_seconds : 0.0);
  // On the wall-time line, which no two runs share.
  if (s.pacing && s.pacing->to_client_latest_ms)
    std::fprintf(out,
                 "; the device's bytes reached the client from %.3f to %.3f ms after their paced time "
                 "(%llu of %llu writes later than %g ms)",
                 *s.pacing->to_client_earliest_ms, *s.pacing->to_client_latest_ms, u(s.pacing->late_writes),
                 u(s.pacing->writes), PacingLag::kLateMs);
  // Tested apart from the other direction, since bytes may have gone one way only.
  if (s.pacing && s.pacing->from_client_latest_ms)
    std::fprintf(out, "; the client's reached the device's line at most %.3f ms after they came",
                 *s.pacing->from_client_latest_ms);
  std::fprintf(out, "\n");
  std::fflush(out);
}

}  // namespace korvalt::sim
