/*
 * Runs a program's ELF image on the emulated board and gathers what it produced into an ImageRun.
 * RunImage collects rows, frames and function entry times through callbacks while the session
 * runs, then takes the final glass and profile. main has to store the --images folder before the
 * tests start, because RunImage builds its path from it.
 */
#include "e2e.h"

#include <cstring>

namespace e2e {

namespace {
std::string g_images;
}

const std::string& image_dir() { return g_images; }

ImageRun RunImage(const std::string& program, double seconds, const ImageSetup& setup) {
  ImageRun run;
  const emu::ElfImage image = emu::load_elf(image_dir() + "/" + program + ".elf");
  emu::BoardSetup board;
  board.holds = setup.holds;
  board.display = setup.display;
  board.crystal = setup.crystal;
  board.on_row = [&run](const twin_tool::PassRow& r) { run.rows.push_back(r); };
  board.i2c_faults = setup.i2c_faults;
  // The frame callback is put into the setup before the session exists, so it captures this
  // pointer by reference; the pointer is assigned after construction, before the run.
  emu::BoardSession* current = nullptr;
  board.on_frame = [&run, &setup, &current](emu::Time at, const board::Glass& g) {
    run.frames.push_back({at, g});
    if (setup.on_frame) setup.on_frame(at, *current);
  };
  emu::BoardSession session(image, board, true);
  current = &session;
  session.emulator().set_loop_skipping(!setup.every_pass);
  if (!setup.timed_function.empty()) {
    const auto f = image.symbol(setup.timed_function);
    if (!f) throw emu::ImageError("no symbol " + setup.timed_function);
    session.emulator().on_address(f->address, [&run, &session] { run.timed.push_back(session.emulator().now()); });
  }
  // Adding 0.5 rounds to the nearest nanosecond instead of truncating.
  run.result = session.run_until(static_cast<emu::Time>(seconds * 1e9 + 0.5));
  EXPECT_EQ(run.result.reason, emu::Emulator::Stop::TimeUp) << run.result.message;
  run.glass = session.glass();
  run.profile = session.profile();
  return run;
}

std::vector<std::string> Texts(const board::Glass& glass) {
  using namespace program_test;
  return {Title(glass), Line(glass, 1), Line(glass, 2), Line(glass, 3), Line(glass, 4)};
}

}  // namespace e2e

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A trailing --images without a folder is passed over, which leads to the usage message.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--images") == 0) e2e::g_images = argv[i + 1];
  }
  if (e2e::g_images.empty()) {
    std::fprintf(stderr, "usage: %s --images DIR (the folder with the programs' .elf images)\n", argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}
