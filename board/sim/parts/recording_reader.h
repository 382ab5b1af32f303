// Reading acceleration recordings from files.
//
// Plain CSV recording (read_csv_recording):
//
//   # '#' to the end of a line is a comment; blank lines are ignored.
//   rate_hz,200        required, before the first sample: samples per second, > 0
//   units,g            optional, before the first sample: g (the default) or
//                      counts (raw full-resolution counts, 256 to the g)
//   x,y,z              optional column header
//   0.012,-0.004,0.998 one sample per line: X, Y and Z, three numbers
//
// Numbers are decimal with an optional sign, fraction and exponent; spaces
// around fields and CR LF line ends are accepted. Sample n is at n / rate_hz
// seconds from the recording's start.
//
// SisFall raw text (read_sisfall_recording), as in the public SisFall
// dataset: one sample per line at 200 Hz, nine comma-separated integers
// ending with ';', no header; the first three columns are ADXL345 X, Y, Z in
// counts at full resolution, +-16 g. The other columns (gyroscope, second
// accelerometer) are ignored.
//
// read_recording picks the format: SisFall when the first non-blank line ends
// with ';', CSV otherwise. Every error names the file and, for a bad line,
// the line number.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "board/sim/parts/signal_recording.h"

namespace board::sim {

class RecordingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr double kCountsPerG = 256.0;  // full resolution, 3.90625 mg a count
inline constexpr double kSisFallRateHz = 200.0;

Recording read_csv_recording(const std::filesystem::path& file);
Recording read_sisfall_recording(const std::filesystem::path& file);
Recording read_recording(const std::filesystem::path& file);

}  // namespace board::sim
