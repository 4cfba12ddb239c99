// Reference and output speed over time, drawn by gnuplot run as a child
// process. Paths reach gnuplot as call arguments, never inside a command
// text, so any file name is safe.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace twin_tool {

struct PlotPoint {
  double time_s;
  double reference_rpm;
  double output_rpm;
};

// Writes `out` (.png or .svg); returns an empty string or what went wrong.
// With `duty_pct` (one value per point: FIN minus RIN duty, in %), the duty
// is drawn in a second panel below the speeds, on the same time axis.
std::string plot_speeds(const std::string& out, const std::string& title, const std::vector<PlotPoint>& points,
                        const std::vector<double>& duty_pct = {});

// Several such plots one above the other (at most three: gnuplot passes
// nine arguments to a script).
struct PlotPanel {
  std::string title;
  std::vector<PlotPoint> points;
};
std::string plot_panels(const std::string& out, const std::vector<PlotPanel>& panels);

// The static curve (output speed against duty) with a P loop's line,
// duty = gain x (reference - output), and the point where they meet.
struct CurvePoint {
  double duty_pct;
  double output_rpm;
};
std::string plot_static_curve(const std::string& out, const std::vector<CurvePoint>& curve, double gain_pct_per_rpm,
                              double reference_rpm, double meet_rpm);
// Several runs of the same reference in one plot: the reference (from the
// first curve) and each run's output, titled. The curves share their times.
// Below the whole run, side by side, the same zoomed to each window of
// `zooms` (from, to in seconds).
struct PlotCurve {
  std::string title;
  std::vector<PlotPoint> points;
};
std::string plot_curves(const std::string& out, const std::string& title, const std::vector<PlotCurve>& curves,
                        const std::vector<std::pair<double, double>>& zooms = {});

}  // namespace twin_tool
