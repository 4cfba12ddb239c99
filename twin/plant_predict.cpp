/*
 * Writes a motor's figures to a plant file in a fresh scratch folder, runs two command-line tools
 * on it through the shell, and boils their results down to three numbers. The first tool's figures
 * are read from the JSON on its standard output, the second's from a CSV trace it leaves in the
 * folder, averaged over the later rows. The second tool runs only if the first gave both its
 * figures, and the folder is removed before the result is returned.
 */
#include "plant_predict.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace twin_tool {

namespace {

// Makes the shell take the string as one word. A single quote cannot stand inside single quotes,
// so each one closes them, adds an escaped quote and opens them again: a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a command line; its standard output, or nothing if it failed.
bool run(const std::string& command, std::string& output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  output.clear();
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  // The status is the shell's: for a tool that does not exist it exits with 127, which counts as a
  // failure like a signal or any other non-zero code.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A number after "key" : in the tool's JSON.
bool json_number(const std::string& json, const std::string& key, double& out) {
  // A text search, not a parse: the first match counts, at whatever depth. The quotes around the
  // key keep it from matching inside a longer one.
  const auto at = json.find("\"" + key + "\"");
  if (at == std::string::npos) return false;
  const auto colon = json.find(':', at);
  if (colon == std::string::npos) return false;
  char* end = nullptr;
  out = std::strtod(json.c_str() + colon + 1, &end);
  // strtod leaves end where it started if it converted nothing, so a value such as null is a
  // failure and not a 0.
  return end != json.c_str() + colon + 1;
}

// Mean output over the trace's rows from `from_ms` on.
bool trace_mean(const std::string& path, double from_ms, double& out) {
  std::ifstream in(path);
  std::string line;
  // A file that could not be opened also ends here, as its first read fails.
  if (!std::getline(in, line)) return false;
  std::vector<std::string> names;
  {
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) names.push_back(cell);
  }
  int time = -1, output = -1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "time_ms") time = static_cast<int>(i);
    if (names[i] == "output_rpm") output = static_cast<int>(i);
  }
  if (time < 0 || output < 0) return false;
  double sum = 0;
  int count = 0;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string cell;
    double t = 0, y = 0;
    for (int i = 0; std::getline(ss, cell, ','); ++i) {
      if (i == time) t = std::strtod(cell.c_str(), nullptr);
      if (i == output) y = std::strtod(cell.c_str(), nullptr);
    }
    if (t >= from_ms) {
      sum += y;
      ++count;
    }
  }
  // A trace that stops before from_ms gives a failure instead of a division by zero.
  if (count == 0) return false;
  out = sum / count;
  return true;
}

}  // namespace

LabTools lab_tools_beside_self() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path dir = ec ? std::filesystem::path(".") : self.parent_path();
  return {(dir / "ziegler_nichols").string(), (dir / "motor_pcontrol").string()};
}

LabPrediction predict_lab(const board::MotorParams& params, const LabTools& tools) {
  LabPrediction p;
  char folder[] = "/tmp/plant_predict.XXXXXX";
  if (!mkdtemp(folder)) {
    p.problem = "cannot make a scratch folder";
    return p;
  }
  const std::string dir = folder;
  const std::string plant = dir + "/plant.toml";
  const std::string trace = dir + "/step.csv";
  {
    std::ofstream out(plant);
    out << board::format_motor_params(params);
  }
  std::string json, ignored;
  if (!run(quoted(tools.ziegler_nichols) + " --json -q --plant " + quoted(plant) + " 2>/dev/null", json) ||
      !json_number(json, "ku", p.ku) || !json_number(json, "tu_s", p.tu_s)) {
    p.problem = "ziegler_nichols found no ultimate gain";
  } else if (!run(quoted(tools.motor_pcontrol) + " -q --time 6 --press 5@1-1.1 --plant " + quoted(plant) +
                      " --trace " + quoted(trace) + " 2>/dev/null",
                  ignored) ||
             !trace_mean(trace, 3000.0, p.step_rpm)) {
    p.problem = "the motor_pcontrol step could not be run";
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // ku may have been read before tu_s or the second tool failed, so all three are cleared and no
  // partial result gets out.
  if (!p.problem.empty()) p.ku = p.tu_s = p.step_rpm = 0;
  return p;
}

}  // namespace twin_tool
