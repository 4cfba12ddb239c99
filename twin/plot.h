// Reference and output speed over time, drawn by gnuplot run as a child
// process. Paths reach gnuplot as call arguments, never inside a command
// text, so any file name is safe.
#pragma once
#include <string>
#include <vector>

namespace twin_tool {

struct PlotPoint {
  double time_s;
  double reference_rpm;
  double output_rpm;
};

// Writes `out` (.png or .svg); returns an empty string or what went wrong.
std::string plot_speeds(const std::string& out, const std::string& title, const std::vector<PlotPoint>& points);

// Several such plots one above the other (at most three: gnuplot passes
// nine arguments to a script).
struct PlotPanel {
  std::string title;
  std::vector<PlotPoint> points;
};
std::string plot_panels(const std::string& out, const std::vector<PlotPanel>& panels);

// Several runs of the same reference in one plot: the reference (from the
// first curve) and each run's output, titled. The curves share their times.
struct PlotCurve {
  std::string title;
  std::vector<PlotPoint> points;
};
std::string plot_curves(const std::string& out, const std::string& title, const std::vector<PlotCurve>& curves);

}  // namespace twin_tool
