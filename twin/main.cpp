// Entry of the twin executables: parses the command line, runs the program
// on the twin and writes what was asked for.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "options.h"
#include "plant_file.h"
#include "plot.h"
#include "probe.h"
#include "session.h"
#include "twin/animation.h"
#include "twin/screenshot.h"

namespace {

// Keeps at most this many plot points, halving the density when full, so
// that very long runs plot in bounded memory.
constexpr std::size_t kMaxPlotPoints = 200000;

// unique_ptr calls its deleter only for a pointer that is not null, so a run without --trace does
// not reach fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// The files asked for are written even when the board faulted, so the run up to the fault can be
// looked at. The exit status is 1 for a fault or a file that could not be written and 2 for a
// trace that could not be opened.
int main(int argc, char** argv) {
  using namespace twin_tool;
  const ProgramProbe& program = program_probe();
  ParseResult parsed = parse_options(program.name, argc, argv);
  if (!parsed.options) return parsed.exit_status;
  const Options& o = *parsed.options;
  if (const auto status = apply_plant_options(program.name, o.plant)) return *status;

  std::unique_ptr<std::FILE, FileCloser> trace;
  if (!o.trace.empty()) {
    // Opened before the run, so a path that cannot be written ends the program at once and not
    // after a long simulation.
    trace.reset(std::fopen(o.trace.c_str(), "w"));
    if (!trace) {
      std::perror((std::string(program.name) + ": --trace " + o.trace).c_str());
      return 2;
    }
    write_trace_header(trace.get(), program.closed_loop);
  }

  RunSetup setup;
  setup.time_s = o.time_s;
  setup.presses = o.presses;
  setup.no_display = o.no_display;
  setup.no_crystal = o.no_crystal;
  setup.tick_start = o.tick_start;
  setup.load_nm = o.load_nm;
  for (const I2cFaultOption& f : o.i2c_faults) setup.i2c_faults.push_back(f.window());
  setup.load_steps = o.load_steps;
  setup.realtime = o.realtime;
  // Without a terminal on standard error, progress still shows for runs of 600 virtual seconds or
  // more, unless --quiet was given.
  setup.progress = !o.quiet && (isatty(STDERR_FILENO) != 0 || o.time_s >= 600.0);
  setup.keep_rows = false;

  std::vector<PlotPoint> points;
  std::vector<double> duty_pct;
  std::size_t stride = 1, seen = 0;
  if (trace || !o.plot.empty()) {
    setup.on_row = [&](const PassRow& r) {
      if (trace) write_trace_row(trace.get(), r, program.closed_loop);
      if (o.plot.empty() || r.time_ms < o.plot_from_s * 1000.0 || seen++ % stride != 0) return;
      points.push_back({r.time_ms / 1000.0, static_cast<double>(r.reference_rpm), static_cast<double>(r.output_rpm)});
      // The two duties are fractions and their difference carries the sign: 0.25 and 0 give 25 %,
      // 0 and 0.25 give -25 %.
      duty_pct.push_back(100.0 * (r.fin_duty - r.rin_duty));
      // The rows kept are those whose count in seen is a multiple of stride. When the first 200000
      // points are in, the even ones stay, 0 to 199998, and stride becomes 2; the next row,
      // 200000, is a multiple of 2, so the spacing stays even across the cut. Both vectors must
      // shrink together, as they are matched by index.
      if (points.size() >= kMaxPlotPoints) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < points.size(); i += 2) {
          duty_pct[kept] = duty_pct[i];
          points[kept++] = points[i];
        }
        points.resize(kept);
        duty_pct.resize(kept);
        stride *= 2;
      }
    };
  }
  twin::Animation animation;
  if (!o.frames.empty()) {
    animation.add_frame(twin::Glass{}, 0);  // dark until the first refresh
    setup.on_frame = [&](const Frame& f) { animation.add_frame(f.glass, f.at); };
  }

  const RunOutcome outcome = run_program(program, setup);

  int status = 0;
  if (outcome.result.reason == twin::Stop::Fault) {
    std::fprintf(stderr, "%s: the board faulted at %.3f s: %s\n", program.name,
                 static_cast<double>(outcome.result.at) / 1e9, outcome.result.fault.c_str());
    status = 1;
  }
  const auto report = [&](const char* what, const std::string& path, bool ok) {
    if (ok) {
      std::printf("%-7s %s\n", what, path.c_str());
    } else {
      std::fprintf(stderr, "%s: could not write %s\n", program.name, path.c_str());
      status = 1;
    }
  };
  if (trace) {
    // fflush pushes out the rows still in the buffer and ferror shows a write that failed earlier
    // in the run; either one makes the trace count as not written.
    const bool ok = std::fflush(trace.get()) == 0 && !std::ferror(trace.get());
    report("trace", o.trace, ok);
  }
  if (!o.screen.empty()) report("screen", o.screen, twin::write_png(outcome.glass, o.screen));
  if (!o.frames.empty()) report("frames", o.frames, animation.write_gif(o.frames, outcome.result.at));
  if (!o.plot.empty()) {
    const std::string problem = plot_speeds(o.plot, program.name, points, duty_pct);
    if (!problem.empty()) std::fprintf(stderr, "%s: plot: %s\n", program.name, problem.c_str());
    report("plot", o.plot, problem.empty());
  }
  std::fprintf(stderr, "%s: %.3f s virtual time, %llu main-loop passes\n", program.name,
               static_cast<double>(outcome.result.at) / 1e9, static_cast<unsigned long long>(outcome.passes));
  return status;
}
