// Helpers for running a program's image on the emulated board next to the
// same program on the twin (linked into the test): the image's rows,
// frames and glass, and finding moments where both glasses show the same.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board_session.h"
#include "program_test.h"

namespace e2e {

// Folder of the images (the target build), from the command line.
const std::string& image_dir();

struct ImageRun {
  emu::Emulator::Result result;
  std::vector<twin_tool::PassRow> rows;
  std::vector<twin_tool::Frame> frames;
  board::Glass glass;
  emu::Profile profile;
  std::vector<emu::Time> timed;  // entries into ImageSetup::timed_function
};

struct ImageSetup {
  std::vector<board::ButtonHold> holds;
  bool display = true;
  bool crystal = true;
  std::string timed_function;  // a function whose entry times the run records
  bool every_pass = false;     // run every pass of the polling loops
  std::vector<board::I2cFaultWindow> i2c_faults;
  // Called after every screen refresh, with the session (its display and
  // the image's memory) at that moment.
  std::function<void(emu::Time, emu::BoardSession&)> on_frame;
};

inline board::ButtonHold Hold(int button, double from_s, double to_s) {
  return {button, static_cast<emu::Time>(from_s * 1e9), static_cast<emu::Time>(to_s * 1e9)};
}

inline ImageSetup Holding(std::vector<board::ButtonHold> holds) {
  ImageSetup s;
  s.holds = std::move(holds);
  return s;
}

ImageRun RunImage(const std::string& program, double seconds, const ImageSetup& setup = {});

// The five text lines of the panel.
std::vector<std::string> Texts(const board::Glass& glass);

}  // namespace e2e
