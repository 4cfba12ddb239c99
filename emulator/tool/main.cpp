// board_emulator: a program's image on the emulated board, with the twin
// tool's command line where it applies.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/animation.h"
#include "board/screenshot.h"
#include "board_session.h"
#include "gdb_server.h"
#include "options.h"
#include "plot.h"
#include "trace.h"

namespace {

constexpr const char* kTool = "board_emulator";
// Ceiling for the plot's memory. When it is reached the points are thinned to half and the
// sampling stride doubles, so a run of any length fits. It must stay even for the thinning to keep
// an equal spacing.
constexpr std::size_t kMaxPlotPoints = 200000;

// Lets a unique_ptr own a C stream; it is not called for a null pointer, so a trace that was never
// opened needs no test.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void print_profile(const emu::Profile& p, double wall_s) {
  // A figure with nothing to average over is a dash, not a zero.
  auto per = [](std::uint64_t cycles, std::uint64_t n) {
    // Both results fill eight columns, which keeps the figures aligned whether or not there was
    // anything to count.
    char b[16];
    if (n == 0) return std::string("       -");
    std::snprintf(b, sizeof b, "%8.1f", static_cast<double>(cycles) / static_cast<double>(n));
    return std::string(b);
  };
  std::printf("profile over %.3f s virtual (%.3f s wall, %.2f virtual s per wall s), core clock %.1f MHz\n", p.seconds,
              wall_s, wall_s > 0 ? p.seconds / wall_s : 0.0, p.hclk / 1e6);
  // The divisor is the edges the motor made, not the interrupts taken; the two counts are printed
  // side by side because they can differ.
  std::printf("  cycles per encoder edge   %s  (%llu edges, %llu edge interrupts)\n",
              per(p.edge_handler_cycles, p.encoder_edges).c_str(), static_cast<unsigned long long>(p.encoder_edges),
              static_cast<unsigned long long>(p.edge_interrupts));
  std::printf("  cycles per speed sample   %s  (%llu samples)\n", per(p.sample_handler_cycles, p.samples).c_str(),
              static_cast<unsigned long long>(p.samples));
  std::printf("  cycles per SysTick        %s  (%llu ticks)\n", per(p.tick_handler_cycles, p.ticks).c_str(),
              static_cast<unsigned long long>(p.ticks));
  // Without a finished pass the mean, the longest and the pause share have no meaning, so one line
  // with the reason replaces them.
  if (p.passes != 0) {
    std::printf("  main-loop pass            %8.1f us mean, %.1f us longest, without its pause (%llu passes)\n",
                p.pass_busy_mean_us, p.pass_busy_max_us, static_cast<unsigned long long>(p.passes));
    std::printf("  CPU waiting in the pause  %8.1f %%\n", 100.0 * p.wait_share);
  } else {
    std::printf("  main-loop pass                   -  (no pass of a main loop paced by HAL_Delay)\n");
  }
  // Three cases: a reserve to compare with, a measured depth without a reserve, and no measurement
  // at all.
  if (p.stack_reserve != 0) {
    std::printf("  stack high-water mark     %8u bytes of %u reserved\n", p.stack_used, p.stack_reserve);
  } else if (p.stack_used != 0) {
    std::printf("  stack high-water mark     %8u bytes (no _Min_Stack_Size to compare with)\n", p.stack_used);
  } else {
    std::printf("  stack high-water mark            -  (the image has no _estack and end to paint between)\n");
  }
  std::printf("  cycles waiting            %llu for flash, %llu for APB bridges, %llu in divides beyond two\n",
              static_cast<unsigned long long>(p.stats.flash_wait_cycles),
              static_cast<unsigned long long>(p.stats.bus_wait_cycles),
              static_cast<unsigned long long>(p.stats.divide_cycles));
  std::printf("  instructions executed     %llu; cycles fast-forwarded %llu of %llu; tail-chains %llu; deepest nesting %llu\n",
              static_cast<unsigned long long>(p.stats.instructions),
              static_cast<unsigned long long>(p.stats.skipped_cycles), static_cast<unsigned long long>(p.stats.cycles),
              static_cast<unsigned long long>(p.stats.tail_chains),
              static_cast<unsigned long long>(p.stats.max_nesting));
}

// Where a code address lies, as gdb would name it: the function holding it,
// or else the nearest code label before it, plus the offset ("" if none).
std::string code_place(const emu::ElfImage& image, std::uint32_t pc) {
  // Bit 0 of a code address is the Thumb flag and not part of the location, so it is cleared here
  // and in each symbol compared below.
  const std::uint32_t a = pc & ~1u;
  // A named function wins over a bare label, even when a label lies closer to the address.
  if (const std::string f = image.function_at(a); !f.empty()) {
    char b[16];
    std::snprintf(b, sizeof b, "+0x%X", a - (image.symbol(f)->address & ~1u));
    return f + b;
  }
  const std::string* best = nullptr;
  std::uint32_t best_at = 0;
  for (const auto& [name, sym] : image.symbols) {
    const std::uint32_t at = sym.address & ~1u;
    // A label counts as code if it is typed as a function, has the Thumb bit set or lies in the 1
    // MB of flash, so assembly labels without a type are found too.
    const bool code = sym.function || (sym.address & 1) || (at >= 0x08000000u && at < 0x08100000u);
    // Names starting with '$' are the ARM mapping symbols that mark code and data ranges. The test
    // at > a must precede the subtraction, which would wrap around for a label after the address.
    // A label more than 4 KB back says little about the place and is dropped.
    if (name.empty() || name[0] == '$' || !code || at > a || a - at > 0x1000) continue;
    // Keeps the highest label at or below the address: for 0x08000136, labels at 0x08000100 and
    // 0x08000130 give the second one with "+0x6".
    if (!best || at > best_at) best = &name, best_at = at;
  }
  if (!best) return "";
  char b[16];
  std::snprintf(b, sizeof b, "+0x%X", a - best_at);
  return *best + b;
}

// The fault status the image's own handlers were left with, by bit name.
std::string fault_status(std::uint32_t cfsr, std::uint32_t hfsr) {
  static const char* const cfsr_bits[32] = {
      "IACCVIOL", "DACCVIOL", nullptr,       "MUNSTKERR",  "MSTKERR", "MLSPERR", nullptr, "MMARVALID",
      "IBUSERR",  "PRECISERR", "IMPRECISERR", "UNSTKERR", "STKERR",  "LSPERR",  nullptr, "BFARVALID",
      "UNDEFINSTR", "INVSTATE", "INVPC",     "NOCP",       nullptr,   nullptr,   nullptr, nullptr,
      "UNALIGNED", "DIVBYZERO"};
  char b[64];
  std::snprintf(b, sizeof b, "CFSR 0x%08X", cfsr);
  std::string s = b;
  for (unsigned i = 0; i < 32; ++i) {
    // Unnamed bits are null, as are the last six entries, which the initialiser leaves out; they
    // show in the hex value alone. A CFSR of 0x02000000 has bit 25 set and adds DIVBYZERO.
    if ((cfsr >> i) & 1 && cfsr_bits[i]) s += std::string(" ") + cfsr_bits[i];
  }
  std::snprintf(b, sizeof b, ", HFSR 0x%08X", hfsr);
  s += b;
  if (hfsr & 2) s += " VECTTBL";
  // Set when a configurable fault was escalated to HardFault; the CFSR bits then tell the actual
  // cause.
  if (hfsr & (1u << 30)) s += " FORCED";
  if (hfsr & (1u << 31)) s += " DEBUGEVT";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace twin_tool;
  std::string image_path;
  bool profile = false;
  bool faults_to_image = false;
  int gdb_port = 0;
  Extension ext;
  ext.description =
      "board_emulator: a program's .elf image, instruction for instruction, on the emulated chip wired to the board model.";
  // Both callbacks hold references to the locals above, which the parser fills in, so they are
  // valid only while main runs.
  ext.add = [&](CLI::App& app) {
    app.add_option("--image", image_path, "the program's image (build/target/<program>.elf)")
        ->type_name("FILE.elf")
        ->required();
    app.add_flag("--profile", profile, "report cycles per interrupt, pass time, waiting share and stack depth");
    app.add_flag("--faults-to-image", faults_to_image,
                 "let the image's own fault handlers take a fault instead of stopping at the first one");
    app.add_option("--gdb", gdb_port,
                   "wait for gdb-multiarch on 127.0.0.1:PORT before the first instruction (target remote :PORT); "
                   "detach or kill ends the run")
        ->type_name("PORT")
        ->check(CLI::Range(1, 65535));
    // The twin's options that do not apply here stay refused with a reason
    // (see check), but out of the help.
    for (const char* name : {"--tick-start", "--realtime"}) app.get_option(name)->group("");
  };
  ext.check = [&](const Options& o) {
    if (o.tick_start) throw std::invalid_argument("--tick-start does not apply: the image sets its own tick counter");
    if (o.realtime) throw std::invalid_argument("--realtime is not supported by board_emulator");
  };
  ParseResult parsed = parse_options(kTool, argc, argv, ext);
  // No options means the parser has already settled the outcome, such as a help request or an
  // error, and supplies the exit status.
  if (!parsed.options) return parsed.exit_status;
  const Options& o = *parsed.options;

  // The session keeps a reference to the image, so the image is declared before the session and
  // destroyed after it.
  std::unique_ptr<emu::ElfImage> image;
  emu::BoardSetup setup;
  for (const Press& p : o.presses) {
    // Seconds to nanoseconds; the added half rounds to the nearest, since the cast alone would
    // turn 299999999.99 into 299999999. A press without an end is held until kNever.
    auto to_time = [](double s) { return static_cast<emu::Time>(s * 1e9 + 0.5); };
    setup.holds.push_back({p.button, to_time(p.start_s), p.end_s ? to_time(*p.end_s) : emu::kNever});
  }
  setup.display = !o.no_display;
  setup.crystal = !o.no_crystal;
  setup.load_nm = o.load_nm;
  for (const I2cFaultOption& f : o.i2c_faults) setup.i2c_faults.push_back(f.window());
  for (const LoadStep& s : o.load_steps) setup.load_changes.push_back({static_cast<emu::Time>(s.at_s * 1e9 + 0.5), s.nm});
  if (!o.plant.file.empty()) {
    std::ifstream in(o.plant.file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const board::MotorParamsResult r = board::parse_motor_params(text.str());
    // A file that cannot be opened still reaches the parser as empty text, so the stream's state
    // is tested first and its message takes precedence over the parser's.
    if (!in || !r.params) {
      std::fprintf(stderr, "%s: --plant %s: %s%s\n", kTool, o.plant.file.c_str(), r.key.empty() ? "" : (r.key + ": ").c_str(),
                   in ? r.error.c_str() : "cannot read the file");
      return 2;
    }
    setup.plant = *r.params;
  }
  // Comes after the file is read, so the printout shows the parameters as loaded, or the defaults
  // without a file.
  if (o.plant.print) {
    std::fputs(board::format_motor_params(setup.plant).c_str(), stdout);
    return 0;
  }

  // The hooks below refer to the trace, the points and the animation. They are declared before the
  // session and so outlive it.
  std::unique_ptr<std::FILE, FileCloser> trace;
  std::vector<PlotPoint> points;
  // Runs parallel to points: entry i of both belongs to the same pass, so they must grow and
  // shrink together.
  std::vector<double> duty_pct;
  std::size_t stride = 1, seen = 0;
  board::Animation animation;
  std::unique_ptr<emu::BoardSession> session;
  try {
    image = std::make_unique<emu::ElfImage>(emu::load_elf(image_path));
    // The plot is fed from the same rows as the trace, so either one makes the session require the
    // trace columns' variables.
    const bool rows = !o.trace.empty() || !o.plot.empty();
    session = std::make_unique<emu::BoardSession>(*image, setup, rows);
  } catch (const emu::ImageError& e) {
    // The loader's messages begin with the file's name; the others do not.
    const std::string what = e.what();
    // Tests whether the message starts with the path, so that the path is printed once and not
    // twice.
    const bool named = what.compare(0, image_path.size(), image_path) == 0;
    std::fprintf(stderr, "%s: %s%s%s\n", kTool, named ? "" : image_path.c_str(), named ? "" : ": ", what.c_str());
    return 2;
  }
  // Copied out because the session may be replaced below, while the header and the row hook still
  // need the value.
  const bool closed_loop = session->closed_loop();
  const std::string name = std::filesystem::path(image_path).stem().string();
  for (const emu::ElfImage::Segment& s : image->segments) {
    // Loaded here as a debugger's load would; a reset from flash alone
    // finds RAM as it was (an initialised section without `AT> FLASH`).
    const bool flash = s.address < 0x00100000u || (s.address >= 0x08000000u && s.address < 0x08100000u);
    if (!flash) {
      std::fprintf(stderr,
                   "%s: %s: warning: the segment at 0x%08X (%zu bytes) loads into RAM, which only a debugger's load "
                   "does; the flash image does not hold it\n",
                   kTool, name.c_str(), s.address, s.bytes.size());
    }
  }
  if (!o.trace.empty()) {
    // Opened after the image has passed its checks, so a bad image does not empty an existing
    // trace file.
    trace.reset(std::fopen(o.trace.c_str(), "w"));
    if (!trace) {
      std::perror((std::string(kTool) + ": --trace " + o.trace).c_str());
      return 2;
    }
    write_trace_header(trace.get(), closed_loop);
  }
  if (trace || !o.plot.empty()) {
    setup.on_row = [&](const PassRow& r) {
      if (trace) write_trace_row(trace.get(), r, closed_loop);
      // The order matters: seen counts only passes from the plot's start time on, so the first of
      // them is kept whatever the stride.
      if (o.plot.empty() || r.time_ms < o.plot_from_s * 1000.0 || seen++ % stride != 0) return;
      points.push_back({r.time_ms / 1000.0, static_cast<double>(r.reference_rpm), static_cast<double>(r.output_rpm)});
      duty_pct.push_back(100.0 * (r.fin_duty - r.rin_duty));
      if (points.size() >= kMaxPlotPoints) {
        // Keeps entries 0, 2, 4 and so on, in place; kept never runs ahead of i, so no entry is
        // overwritten before it is read. At the first thinning 200000 points become 100000, the
        // last from pass 199998. With a stride of 2 the next one kept is pass 200000, so the
        // spacing stays even.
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
  if (!o.frames.empty()) {
    animation.add_frame(board::Glass{}, 0);  // dark until the first refresh
    setup.on_frame = [&](emu::Time at, const board::Glass& g) { animation.add_frame(g, at); };
  }
  // The first session was needed to check the symbols and learn closed_loop before the hooks could
  // be built. No time has run on it, so replacing it loses nothing.
  if (setup.on_row || setup.on_frame) {
    // Rebuild with the hooks in place (the image was already checked).
    session = std::make_unique<emu::BoardSession>(*image, setup, !o.trace.empty() || !o.plot.empty());
  }

  // Has to follow the rebuild, because the setting belongs to the emulator inside the session that
  // will run.
  session->emulator().set_faults_to_image(faults_to_image);
  const auto wall0 = std::chrono::steady_clock::now();
  const emu::Time until = static_cast<emu::Time>(o.time_s * 1e9 + 0.5);
  std::unique_ptr<emu::GdbServer> gdb;
  if (gdb_port != 0) {
    try {
      gdb = std::make_unique<emu::GdbServer>(session->emulator(), gdb_port);
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "%s: --gdb: %s\n", kTool, e.what());
      return 2;
    }
    // Printed before serve, which blocks until gdb connects.
    std::fprintf(stderr, "%s: waiting for gdb on 127.0.0.1:%d\n", kTool, gdb_port);
  }
  const emu::Emulator::Result result = gdb ? gdb->serve(until) : session->run_until(until);
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

  int status = 0;
  const emu::Emulator& core = session->emulator();
  // Reported from the status registers, so a fault whose bits the image has cleared again does not
  // show. It leaves the exit status alone, as the run itself went on.
  if (faults_to_image && (core.cfsr() != 0 || core.hfsr() != 0)) {
    // The run went on in the image's handlers: say what they were given.
    static const char* const handlers[] = {"", "", "NMI", "HardFault", "MemManage", "BusFault", "UsageFault"};
    const int running = core.running_exception();
    // The exception number indexes handlers directly, 2 for NMI to 6 for UsageFault; for another
    // number the name is left out.
    std::fprintf(stderr, "%s: %s took a fault (%s)%s%s\n", kTool, name.c_str(),
                 fault_status(core.cfsr(), core.hfsr()).c_str(),
                 running >= 2 && running <= 6 ? "; at the end it was in " : "",
                 running >= 2 && running <= 6 ? handlers[running] : "");
  }
  if (result.reason == emu::Emulator::Stop::Fault) {
    std::fprintf(stderr, "%s: %s stopped at %.6f s: %s\n", kTool, name.c_str(), static_cast<double>(result.at) / 1e9,
                 result.message.c_str());
    // The PC the message names, in the image's own terms.
    unsigned pc = 0;
    // The address exists only inside the message text. If the text names no PC, or no symbol lies
    // near it, the extra line is skipped.
    const std::size_t at = result.message.find("PC 0x");
    if (at != std::string::npos && std::sscanf(result.message.c_str() + at, "PC 0x%8X", &pc) == 1) {
      if (const std::string place = code_place(*image, pc); !place.empty()) {
        std::fprintf(stderr, "%s: %s: PC 0x%08X is %s\n", kTool, name.c_str(), pc, place.c_str());
      }
    }
    status = 1;
  }
  // Each requested output goes through here. A failed one sets the exit status to 1 but does not
  // keep the remaining ones from being written.
  const auto report = [&](const char* what, const std::string& path, bool ok) {
    if (ok) {
      std::printf("%-7s %s\n", what, path.c_str());
    } else {
      std::fprintf(stderr, "%s: could not write %s\n", kTool, path.c_str());
      status = 1;
    }
  };
  if (trace) {
    // Rows may still sit in the stream's buffer, so a full disk can show up only at this flush;
    // ferror adds failures from earlier writes.
    const bool ok = std::fflush(trace.get()) == 0 && !std::ferror(trace.get());
    report("trace", o.trace, ok);
  }
  if (!o.screen.empty()) report("screen", o.screen, board::write_png(session->glass(), o.screen));
  if (!o.frames.empty()) report("frames", o.frames, animation.write_gif(o.frames, result.at));
  if (!o.plot.empty()) {
    const std::string problem = plot_speeds(o.plot, name, points, duty_pct);
    // The reason goes out on its own line, since report prints just the path.
    if (!problem.empty()) std::fprintf(stderr, "%s: plot: %s\n", kTool, problem.c_str());
    report("plot", o.plot, problem.empty());
  }
  if (profile) print_profile(session->profile(), wall_s);
  std::fprintf(stderr, "%s: %s: %.3f s virtual time, %llu main-loop passes\n", kTool, name.c_str(),
               static_cast<double>(result.at) / 1e9, static_cast<unsigned long long>(session->passes()));
  // 1 after a fault stop or an output that could not be written, otherwise 0; problems found
  // before the run returned 2 above.
  return status;
}
