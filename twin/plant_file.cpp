/*
 * Puts a plant file's figures into the twin's motor model and prints the figures in force on
 * request. The model is set only after the whole text has parsed, so a refused file leaves its
 * figures unchanged.
 */
#include "plant_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "board/motor_params.h"
#include "twin/plant.h"

namespace twin_tool {

std::string load_plant_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot read " + path;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return "cannot read " + path;
  const board::MotorParamsResult r = board::parse_motor_params(text.str());
  if (!r.params) return path + ": " + (r.key.empty() ? "" : r.key + ": ") + r.error;
  twin::plant::set_params(*r.params);
  return {};
}

std::optional<int> apply_plant_options(const std::string& program, const PlantOptions& options) {
  if (!options.file.empty()) {
    const std::string problem = load_plant_file(options.file);
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: --plant %s\n", program.c_str(), problem.c_str());
      return 2;
    }
  }
  // Comes after the load, so with both options the print shows the file's figures.
  if (options.print) {
    std::fputs(board::format_motor_params(twin::plant::params()).c_str(), stdout);
    return 0;
  }
  return std::nullopt;
}

}  // namespace twin_tool
