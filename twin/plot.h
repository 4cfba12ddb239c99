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

}  // namespace twin_tool
