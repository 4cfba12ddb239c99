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

extern char** environ;

namespace twin_tool {

namespace {

// The script reads ARG1 (output), ARG2 (data), ARG3 (terminal), ARG4 (title).
constexpr const char* kScript = R"gp(set terminal @ARG3 size 960,540
set output ARG1
set title ARG4 noenhanced
set xlabel "time (s)"
set ylabel "output-shaft speed (rpm)"
set grid
set offsets 0, 0, graph 0.05, graph 0.05
set key top right
set datafile separator ","
plot ARG2 using 1:2 with steps linewidth 2 dashtype 2 title "reference", \
     ARG2 using 1:3 with lines linewidth 2 title "output"
)gp";

// A private scratch folder for the script and the data, removed after use.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "twin-plot-XXXXXX").string();
    if (mkdtemp(templ.data()) != nullptr) path = templ;
  }
  ~ScratchDir() {
    if (!path.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  }
};

}  // namespace

std::string plot_speeds(const std::string& out, const std::string& title, const std::vector<PlotPoint>& points) {
  if (points.empty()) return "no main-loop pass to plot";
  ScratchDir dir;
  if (dir.path.empty()) return std::string("cannot make a scratch folder: ") + std::strerror(errno);
  const std::string script = dir.path + "/plot.gp";
  const std::string data = dir.path + "/speeds.csv";
  {
    std::ofstream s(script);
    s << kScript;
    std::ofstream d(data);
    char line[96];
    for (const PlotPoint& p : points) {
      std::snprintf(line, sizeof line, "%.4f,%.3f,%.3f\n", p.time_s, p.reference_rpm, p.output_rpm);
      d << line;
    }
    if (!s || !d) return "cannot write the plot data";
  }
  // The command line takes the extension in any case.
  std::string ext = std::filesystem::path(out).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string terminal = ext == ".svg" ? "svg" : "pngcairo";

  std::string a0 = "gnuplot", a1 = "-c", a2 = script, a3 = out, a4 = data, a5 = terminal, a6 = title;
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), a6.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "gnuplot", nullptr, nullptr, argv, environ);
  if (rc != 0) return std::string("cannot start gnuplot: ") + std::strerror(rc);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::string("lost gnuplot: ") + std::strerror(errno);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "gnuplot failed";
  return {};
}

}  // namespace twin_tool
