#include <stdexcept>

#include "tools/ctl/recording.h"

namespace korvalt::ctl {

void check_plot_possible(const std::filesystem::path&) { throw std::runtime_error("plotting is not built yet"); }
void plot_recording(const Recording&, const std::filesystem::path&) { throw std::runtime_error("plotting is not built yet"); }

}  // namespace korvalt::ctl
