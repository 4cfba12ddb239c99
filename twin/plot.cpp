/*
 * Draws speed traces and a static curve by handing gnuplot a script and CSV data. Each plot
 * function checks its input, makes a scratch folder, writes its data there and calls run_gnuplot,
 * which adds the script, starts gnuplot and waits for it to end. The scripts are fixed text and
 * what varies reaches them as ARG1 onward, so the order of an argument list must match what its
 * script reads. Errors come back as text, success as an empty string, and the folder goes when the
 * function returns.
 */
#include "plot.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// POSIX leaves the declaration of this variable to the program. It is passed on so that gnuplot
// runs with the caller's environment.
extern char** environ;

namespace twin_tool {

namespace {

// The key sits above the plot area, where no trace can run under it.
// The script reads ARG1 (output), ARG2 (data), ARG3 (terminal), ARG4 (title).
constexpr const char* kScript = R"gp(set terminal @ARG3 size 960,540
set output ARG1
set title ARG4 noenhanced
set xlabel "time (s)"
set ylabel "output-shaft speed (rpm)"
set grid
set offsets 0, 0, graph 0.05, graph 0.05
set key outside top center horizontal
set datafile separator ","
plot ARG2 using 1:2 with steps linewidth 2 dashtype 2 title "reference", \
     ARG2 using 1:3 with lines linewidth 2 title "output"
)gp";

// The speeds above and the duty below, on one time axis; the data has the
// duty as a fourth column. Same arguments as kScript.
constexpr const char* kDutyScript = R"gp(set terminal @ARG3 size 960,720
set output ARG1
set datafile separator ","
stats ARG2 using 1 nooutput
set xrange [STATS_min:STATS_max]
set grid
set lmargin 10
set rmargin 4
set multiplot
set size 1,0.68
set origin 0,0.32
set title ARG4 noenhanced
set format x ""
set xlabel ""
set ylabel "output-shaft speed (rpm)"
set offsets 0, 0, graph 0.05, graph 0.05
set key outside top center horizontal
set bmargin 1
plot ARG2 using 1:2 with steps linewidth 2 dashtype 2 title "reference", \
     ARG2 using 1:3 with lines linewidth 2 title "output"
unset title
set size 1,0.32
set origin 0,0
set tmargin 0.5
set bmargin 3.5
set format x "% h"
set xlabel "time (s)"
set ylabel "duty, FIN − RIN (%)"
set yrange [-105:105]
set ytics 50
set offsets 0, 0, 0, 0
unset key
plot ARG2 using 1:4 with steps linewidth 1.5 linecolor rgb "#2e7d32"
unset multiplot
)gp";

// ARG1 output, ARG2 terminal, ARG3 number of panels, then per panel its
// data file and its title.
constexpr const char* kPanelsScript = R"gp(n = int(ARG3)
set terminal @ARG2 size 960,360*n
set output ARG1
set multiplot layout n,1
set xlabel "time (s)"
set ylabel "output-shaft speed (rpm)"
set grid
set offsets 0, 0, graph 0.05, graph 0.05
set key outside top center horizontal
set datafile separator ","
do for [i=1:n] {
  data = value("ARG".(2 + 2*i))
  set title value("ARG".(3 + 2*i)) noenhanced
  plot data using 1:2 with steps linewidth 2 dashtype 2 title "reference", \
       data using 1:3 with lines linewidth 2 title "output"
}
unset multiplot
)gp";

// ARG1 output, ARG2 terminal, ARG3 curve data, ARG4 gain (% per rpm),
// ARG5 reference, ARG6 the output where line and curve meet.
constexpr const char* kCurveScript = R"gp(set terminal @ARG2 size 960,600
set output ARG1
set datafile separator ","
k = real(ARG4); r = real(ARG5); y = real(ARG6)
set title "static curve and P-control line" noenhanced
set xlabel "duty (%)"
set ylabel "output-shaft speed (rpm)"
set grid
set key inside right bottom box opaque
set xrange [0:100]
set yrange [0:140]
set label 1 sprintf("%.1f rpm at %.1f %%", y, k*(r - y)) at k*(r - y) + 3, y - 8
plot ARG3 using 1:2 with linespoints linewidth 2 pointtype 7 pointsize 0.7 title "static curve (lab 1)", \
     r - x/k with lines linewidth 2 dashtype 2 title sprintf("P control: duty = %g x (%g - output)", k, r), \
     "+" using (k*(r - y)):(y) every ::0::0 with points pointtype 6 pointsize 2.5 linewidth 2 title "where the loop settles"
)gp";

// ARG1 output, ARG2 data (time, reference, then one column per curve, with
// a header row naming them), ARG3 terminal, ARG4 title, ARG5 number of
// curves, ARG6 the zoomed windows below the whole run, as "FROM:TO ..."
// (empty for none).
constexpr const char* kCurvesScript = R"gp(n = int(ARG5)
m = words(ARG6)
set terminal @ARG3 size 960,(m > 0 ? 840 : 540)
set output ARG1
set xlabel "time (s)"
set ylabel "output-shaft speed (rpm)"
set grid
set offsets 0, 0, graph 0.05, graph 0.05
set datafile separator ","
colours = "#009e73 #0072b2 #d55e00 #cc79a7 #e69f00 #56b4e9"
set multiplot
set title ARG4 noenhanced
set key bottom right noenhanced
if (m > 0) { set size 1, 0.6; set origin 0, 0.4 }
plot ARG2 using 1:2 with steps linewidth 2 dashtype 2 linecolor "black" title columnheader(2), \
     for [i=1:n] ARG2 using 1:(column(i + 2)) with lines linewidth 2 linecolor rgb word(colours, (i - 1) % 6 + 1) \
         title columnheader(i + 2)
unset key
do for [k=1:m] {
  w = word(ARG6, k)
  c = strstrt(w, ":")
  a = real(w[1:c - 1])
  b = real(w[c + 1:])
  set size 1.0 / m, 0.4
  set origin (k - 1) * 1.0 / m, 0
  set xrange [a:b]
  set title sprintf("%g to %g s", a, b)
  plot ARG2 using 1:2 with steps linewidth 2 dashtype 2 linecolor "black", \
       for [i=1:n] ARG2 using 1:(column(i + 2)) with lines linewidth 2 linecolor rgb word(colours, (i - 1) % 6 + 1)
}
unset multiplot
)gp";

// A private scratch folder for the script and the data, removed after use.
struct ScratchDir {
  // Stays empty if the folder could not be made. The plot functions test this before they build a
  // file name from it.
  std::string path;
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "twin-plot-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer it is given, so the name is copied to path only after
    // the call.
    if (mkdtemp(templ.data()) != nullptr) path = templ;
  }
  ~ScratchDir() {
    if (!path.empty()) {
      std::error_code ec;
      // The form with an error code does not throw on a failed removal, which matters in a
      // destructor: an exception leaving it would end the program.
      std::filesystem::remove_all(path, ec);
    }
  }
};

// Writes the script and runs gnuplot -c on it with `args` after it.
std::string run_gnuplot(const ScratchDir& dir, const char* script_text, std::vector<std::string> args) {
  const std::string script = dir.path + "/plot.gp";
  {
    // The inner scope closes the file, and so flushes it, before gnuplot opens it.
    std::ofstream s(script);
    s << script_text;
    if (!s) return "cannot write the plot script";
  }
  // The first word is the program's own name by convention. With -c, gnuplot hands the words after
  // the script path to the script as ARG1, ARG2 and so on.
  std::vector<std::string> words{"gnuplot", "-c", script};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must not grow or change from here until the
  // spawn call has returned.
  for (std::string& w : words) argv.push_back(w.data());
  // The list carries no count; the null pointer marks its end.
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Looks gnuplot up in PATH and starts it without a shell, so titles and paths need no quoting.
  // The call returns its error number instead of setting errno, hence strerror(rc) below.
  const int rc = posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::string("cannot start gnuplot: ") + std::strerror(rc);
  int status = 0;
  // A signal can interrupt the wait with EINTR while gnuplot is still running. Waiting again keeps
  // the caller from removing the scratch folder under it and collects its exit status.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::string("lost gnuplot: ") + std::strerror(errno);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "gnuplot failed";
  return {};
}

bool write_points(const std::string& path, const std::vector<PlotPoint>& points,
                  const std::vector<double>& duty_pct = {}) {
  std::ofstream d(path);
  char line[128];
  for (std::size_t i = 0; i < points.size(); ++i) {
    const PlotPoint& p = points[i];
    if (duty_pct.empty()) {
      std::snprintf(line, sizeof line, "%.4f,%.3f,%.3f\n", p.time_s, p.reference_rpm, p.output_rpm);
    } else {
      std::snprintf(line, sizeof line, "%.4f,%.3f,%.3f,%.3f\n", p.time_s, p.reference_rpm, p.output_rpm, duty_pct[i]);
    }
    d << line;
  }
  return static_cast<bool>(d);
}

// The command line takes the extension in any case.
std::string terminal_for(const std::string& out) {
  std::string ext = std::filesystem::path(out).extension().string();
  // tolower is defined only for EOF and values that fit an unsigned char, while a plain char may
  // be negative, so each one is cast first.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The extension includes its dot. Plot.SVG selects svg; any other ending, or none, gives a PNG.
  return ext == ".svg" ? "svg" : "pngcairo";
}

}  // namespace

// The script works out the duty at the meeting point itself, as gain x (reference - meet_rpm), so
// meet_rpm must belong to the same gain and reference. With gain 2, reference 100 and meet_rpm 80
// the mark sits at 40 % duty and 80 rpm, which is also on the drawn line: 100 - 40/2 = 80.
std::string plot_static_curve(const std::string& out, const std::vector<CurvePoint>& curve, double gain_pct_per_rpm,
                              double reference_rpm, double meet_rpm) {
  if (curve.empty()) return "no curve to plot";
  ScratchDir dir;
  if (dir.path.empty()) return std::string("cannot make a scratch folder: ") + std::strerror(errno);
  const std::string data = dir.path + "/curve.csv";
  {
    std::ofstream d(data);
    char line[64];
    for (const CurvePoint& p : curve) {
      std::snprintf(line, sizeof line, "%.3f,%.4f\n", p.duty_pct, p.output_rpm);
      d << line;
    }
    if (!d) return "cannot write the plot data";
  }
  char k[32], r[32], y[32];
  std::snprintf(k, sizeof k, "%.6g", gain_pct_per_rpm);
  std::snprintf(r, sizeof r, "%.6g", reference_rpm);
  std::snprintf(y, sizeof y, "%.6g", meet_rpm);
  // This script takes the terminal before the data, the other way round from plot_speeds.
  return run_gnuplot(dir, kCurveScript, {out, terminal_for(out), data, k, r, y});
}

std::string plot_speeds(const std::string& out, const std::string& title, const std::vector<PlotPoint>& points,
                        const std::vector<double>& duty_pct) {
  if (points.empty()) return "no main-loop pass to plot";
  // write_points reads a duty for each point, so a shorter list would be read past its end.
  if (!duty_pct.empty() && duty_pct.size() != points.size()) return "the duty does not match the speeds";
  ScratchDir dir;
  if (dir.path.empty()) return std::string("cannot make a scratch folder: ") + std::strerror(errno);
  const std::string data = dir.path + "/speeds.csv";
  if (!write_points(data, points, duty_pct)) return "cannot write the plot data";
  // Both scripts take the same four arguments in the same order; only the duty script reads the
  // fourth data column.
  return run_gnuplot(dir, duty_pct.empty() ? kScript : kDutyScript, {out, data, terminal_for(out), title});
}

// The script gets three fixed arguments and two per panel, so three panels use all nine that
// gnuplot passes on. Panel 1 is read from ARG4 and ARG5, panel 3 from ARG8 and ARG9.
std::string plot_panels(const std::string& out, const std::vector<PlotPanel>& panels) {
  if (panels.empty() || panels.size() > 3) return "one to three panels can be plotted";
  ScratchDir dir;
  if (dir.path.empty()) return std::string("cannot make a scratch folder: ") + std::strerror(errno);
  // Panels stacked one above the other; the script reads its data files
  // and titles from the arguments after the first two, in pairs.
  std::vector<std::string> args{out, terminal_for(out), std::to_string(panels.size())};
  for (std::size_t i = 0; i < panels.size(); ++i) {
    if (panels[i].points.empty()) return "panel '" + panels[i].title + "' has no points";
    // Files are named by index, so panels with equal titles do not overwrite each other.
    const std::string data = dir.path + "/panel" + std::to_string(i) + ".csv";
    if (!write_points(data, panels[i].points)) return "cannot write the plot data";
    args.push_back(data);
    args.push_back(panels[i].title);
  }
  return run_gnuplot(dir, kPanelsScript, args);
}

// Puts all runs in one table: time and reference from the first curve, then one output column per
// curve. Curve 1 is therefore column 3, and the script finds curve i at column i + 2.
std::string plot_curves(const std::string& out, const std::string& title, const std::vector<PlotCurve>& curves,
                        const std::vector<std::pair<double, double>>& zooms) {
  if (curves.empty() || curves.front().points.empty()) return "no curve to plot";
  for (const PlotCurve& c : curves) {
    // Only the number of points is compared. The caller must see to it that the times agree too,
    // because each output is drawn against the first curve's times.
    if (c.points.size() != curves.front().points.size()) return "curve '" + c.title + "' has other times";
  }
  ScratchDir dir;
  if (dir.path.empty()) return std::string("cannot make a scratch folder: ") + std::strerror(errno);
  const std::string data = dir.path + "/curves.csv";
  {
    std::ofstream d(data);
    // Titles go in the header row; a comma or quote would split or end it.
    const auto header = [](std::string t) {
      for (char& c : t) c = c == ',' || c == '"' ? ' ' : c;
      return t;
    };
    d << "time,reference";
    for (const PlotCurve& c : curves) d << "," << header(c.title);
    d << "\n";
    char cell[32];
    for (std::size_t i = 0; i < curves.front().points.size(); ++i) {
      // The row index is shared by all curves, which the size check above allows.
      const PlotPoint& p = curves.front().points[i];
      std::snprintf(cell, sizeof cell, "%.4f,%.3f", p.time_s, p.reference_rpm);
      d << cell;
      for (const PlotCurve& c : curves) {
        std::snprintf(cell, sizeof cell, ",%.3f", c.points[i].output_rpm);
        d << cell;
      }
      d << "\n";
    }
    if (!d) return "cannot write the plot data";
  }
  std::string windows;
  for (const auto& [from, to] : zooms) {
    char w[64];
    // Windows are joined by single spaces, as the script splits them into words and then at the
    // colon: {0, 0.5} and {2, 3} give 0:0.5 2:3. A window's text must hold no space of its own.
    std::snprintf(w, sizeof w, "%s%g:%g", windows.empty() ? "" : " ", from, to);
    windows += w;
  }
  // The number of curves tells the script how many columns after the reference to draw.
  return run_gnuplot(dir, kCurvesScript, {out, data, terminal_for(out), title, std::to_string(curves.size()), windows});
}

}  // namespace twin_tool
