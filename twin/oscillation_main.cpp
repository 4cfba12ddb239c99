// The swing in a trace written with --trace (any program): its period by the
// same estimate the ziegler_nichols and gain_sweep tools use, its mean and
// its RMS about the mean, over a window of the trace.
//
// The trace's rows are main-loop passes, so its sample times are irregular
// (the screen refresh holds the loop now and then). The window is
// interpolated linearly onto an even grid at the median spacing of its rows,
// which is what the period estimate counts swings on; mean and RMS are taken
// on the same grid, so a hold weighs by its length, not by one row.
// Usage: oscillation TRACE.csv [--from S] [--to S] [--column NAME] [--json]
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "zn_analysis.h"

namespace {

struct Point {
  double t_s = 0;
  double value = 0;
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, ',')) out.push_back(cell);
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

std::optional<double> number(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
  if (s.empty()) return std::nullopt;
  std::size_t used = 0;
  double v = 0;
  try {
    v = std::stod(s, &used);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used != s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The column's values against time in seconds; throws with a message a
// user can act on.
std::vector<Point> read_trace(const std::string& path, const std::string& column) {
  std::ifstream f(path);
  if (!f) throw std::runtime_error(path + ": cannot be read");
  std::string line;
  if (!std::getline(f, line)) throw std::runtime_error(path + ": empty, no header line");
  std::vector<std::string> header = split(line);
  for (std::string& h : header) {
    while (!h.empty() && (h.back() == '\r' || h.back() == ' ')) h.pop_back();
  }
  const auto at = [&](const std::string& name) -> std::size_t {
    const auto it = std::find(header.begin(), header.end(), name);
    if (it == header.end()) throw std::runtime_error(path + ": no column " + name + " (not a --trace CSV?)");
    return static_cast<std::size_t>(it - header.begin());
  };
  const std::size_t time_col = at("time_ms"), value_col = at(column);
  std::vector<Point> out;
  int row = 1;
  while (std::getline(f, line)) {
    ++row;
    if (line.empty() || line == "\r") continue;
    const std::vector<std::string> cells = split(line);
    if (cells.size() != header.size())
      throw std::runtime_error(path + ":" + std::to_string(row) + ": " + std::to_string(cells.size()) +
                               " fields, the header has " + std::to_string(header.size()));
    const std::optional<double> t = number(cells[time_col]), v = number(cells[value_col]);
    if (!t || !v) throw std::runtime_error(path + ":" + std::to_string(row) + ": not a number");
    if (!out.empty() && !(*t / 1000.0 > out.back().t_s))
      throw std::runtime_error(path + ":" + std::to_string(row) + ": time does not increase");
    out.push_back({*t / 1000.0, *v});
  }
  if (out.empty()) throw std::runtime_error(path + ": no rows");
  return out;
}

// Most samples on the even grid: hours of trace at the main loop's pace.
constexpr double kMaxGrid = 1e7;

struct Result {
  double from_s = 0, to_s = 0;  // the rows taken
  std::size_t rows = 0;
  double dt_s = 0;
  std::size_t samples = 0;  // on the even grid
  double period_s = 0;      // 0: no swing
  double mean = 0, rms = 0;
};

Result analyse(const std::vector<Point>& trace, double from_s, double to_s) {
  std::vector<Point> w;
  for (const Point& p : trace) {
    if (p.t_s >= from_s && p.t_s < to_s) w.push_back(p);
  }
  if (w.size() < 2) throw std::runtime_error("fewer than two rows in the window");
  std::vector<double> gaps;
  for (std::size_t i = 1; i < w.size(); ++i) gaps.push_back(w[i].t_s - w[i - 1].t_s);
  std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
  Result r;
  r.dt_s = gaps[gaps.size() / 2];
  r.from_s = w.front().t_s;
  r.to_s = w.back().t_s;
  r.rows = w.size();
  // A few rows close together and a long gap would ask for a grid no trace
  // of a run needs.
  const double steps = std::floor((r.to_s - r.from_s) / r.dt_s + 1e-9);
  if (steps > kMaxGrid)
    throw std::runtime_error("rows " + std::to_string(r.dt_s * 1000.0) +
                             " ms apart (median) over so long a window would need more than " +
                             std::to_string(static_cast<long>(kMaxGrid)) + " samples");
  std::vector<double> grid;
  std::size_t j = 0;
  const auto n = static_cast<std::size_t>(steps);
  for (std::size_t k = 0; k <= n; ++k) {
    const double t = r.from_s + static_cast<double>(k) * r.dt_s;
    while (j + 2 < w.size() && w[j + 1].t_s <= t) ++j;
    const Point& a = w[j];
    const Point& b = w[j + 1];
    const double s = std::clamp((t - a.t_s) / (b.t_s - a.t_s), 0.0, 1.0);
    grid.push_back(a.value + s * (b.value - a.value));
  }
  r.samples = grid.size();
  for (double v : grid) r.mean += v;
  r.mean /= static_cast<double>(grid.size());
  for (double v : grid) r.rms += (v - r.mean) * (v - r.mean);
  r.rms = std::sqrt(r.rms / static_cast<double>(grid.size()));
  r.period_s = twin_tool::zn::period(grid, r.dt_s);
  return r;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Period, mean and RMS of the swing in a --trace CSV, over a window of it."};
  app.name("oscillation");
  std::string path, column = "output_rpm";
  double from_s = -std::numeric_limits<double>::infinity();
  double to_s = std::numeric_limits<double>::infinity();
  bool json = false;
  app.add_option("trace", path, "a CSV written by a program's --trace")->required();
  app.add_option("--from", from_s, "start of the window, seconds of trace time (default: first row)");
  app.add_option("--to", to_s, "end of the window, seconds (default: last row)");
  app.add_option("--column", column, "the column to look at (default output_rpm)");
  app.add_flag("--json", json, "print one JSON object");
  try {
    app.parse(argc, argv);
    if (!(from_s < to_s)) throw CLI::ValidationError("--from must be below --to");
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    app.exit(e);
    return 2;
  }
  Result r;
  try {
    r = analyse(read_trace(path, column), from_s, to_s);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "oscillation: %s\n", e.what());
    return 2;
  }
  if (json) {
    std::printf("{\"trace\": %s, \"column\": %s, \"from_s\": %.4f, \"to_s\": %.4f, \"rows\": %zu, "
                "\"dt_s\": %.6f, \"samples\": %zu, \"period_s\": ",
                json_string(path).c_str(), json_string(column).c_str(), r.from_s, r.to_s, r.rows, r.dt_s,
                r.samples);
    if (r.period_s > 0) {
      std::printf("%.6f", r.period_s);
    } else {
      std::printf("null");
    }
    std::printf(", \"mean\": %.6g, \"rms\": %.6g}\n", r.mean, r.rms);
    return 0;
  }
  std::printf("%s: %s, %.3f-%.3f s, %zu rows on an even grid of %.2f ms\n", path.c_str(), column.c_str(), r.from_s,
              r.to_s, r.rows, 1000.0 * r.dt_s);
  if (r.period_s > 0) {
    std::printf("period  %.4f s (%.2f Hz)\n", r.period_s, 1.0 / r.period_s);
  } else {
    std::printf("period  none (no swing that keeps going)\n");
  }
  std::printf("mean    %.4g\nrms     %.4g (about the mean)\n", r.mean, r.rms);
  return 0;
}
