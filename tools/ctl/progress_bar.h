// A progress bar on the error stream for the long transfers (the whole
// store is about 20 requests), drawn only when a person is watching.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace korvalt::ctl {

class ProgressBar {
 public:
  using Report = std::function<void(const std::string& label, std::size_t done, std::size_t total)>;

  // `report`, if given, is told every update, drawn or not.
  ProgressBar(std::ostream& out, bool draw, std::string label, std::size_t total, Report report = {})
      : out_(out), draw_(draw), label_(std::move(label)), total_(total), report_(std::move(report)) {
    update(0);
  }
  ~ProgressBar() {
    if (draw_) out_ << "\r\033[K" << std::flush;  // leave the line clean for what follows
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(std::size_t done) {
    if (report_) report_(label_, done, total_);
    if (!draw_ || total_ == 0) return;
    constexpr std::size_t kWidth = 30;
    const std::size_t filled = done * kWidth / total_;
    out_ << '\r' << label_ << " [" << std::string(filled, '#') << std::string(kWidth - filled, '-') << "] " << done
         << '/' << total_ << " bytes" << std::flush;
  }

 private:
  std::ostream& out_;
  bool draw_;
  std::string label_;
  std::size_t total_;
  Report report_;
};

}  // namespace korvalt::ctl
