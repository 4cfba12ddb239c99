// Plant files on the command line of the twin's tools: --plant FILE.toml
// reads the motor's figures from a file, --print-plant prints the figures
// in force as a plant file and ends.
#pragma once
#include <optional>
#include <string>

#include "options.h"

namespace twin_tool {

// Puts the file's figures into the twin's motor and prints them if asked.
// An exit status if the tool should end here: 0 after printing, 2 after a
// file that cannot be read or is refused (with a message naming the key on
// stderr); nothing if it should go on.
std::optional<int> apply_plant_options(const std::string& program, const PlantOptions& options);

// Reads a plant file into the twin's motor; empty, or what went wrong.
std::string load_plant_file(const std::string& path);

}  // namespace twin_tool
