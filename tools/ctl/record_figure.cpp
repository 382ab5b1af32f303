// record_figure RECORD.csv LIGHT_G SEVERE_G OUT.png|svg: the picture
// `korvalt-ctl record --plot` draws, from a record kept as a file, so that
// the README's picture of a record is drawn again by scripts/pictures from
// the code as it stands (a record itself runs in real time, never the same
// twice).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tools/ctl/recording.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: record_figure RECORD.csv LIGHT_G SEVERE_G OUT.png|svg\n");
    return 2;
  }
  try {
    korvalt::ctl::Recording r;
    r.samples = korvalt::ctl::read_record_csv(argv[1]);
    r.light_threshold_g = std::stod(argv[2]);
    r.severe_threshold_g = std::stod(argv[3]);
    korvalt::ctl::plot_recording(r, argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "record_figure: %s\n", e.what());
    return 2;
  }
  return 0;
}
