// The oscillation tool on traces made here: a swing of known period with
// the irregular row times and holds of a real trace, a settled trace, and
// files it must refuse.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct ToolRun {
  int status = -1;
  std::string out;
};

ToolRun run(const std::string& args) {
  ToolRun r;
  FILE* p = popen((std::string(OSCILLATION) + " " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return r;
  std::array<char, 512> buf{};
  while (std::fgets(buf.data(), buf.size(), p)) r.out += buf.data();
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

double field(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return NAN;
  const std::string rest = json.substr(at + key.size() + 4);
  if (rest.rfind("null", 0) == 0) return 0.0;
  return std::stod(rest);
}

class Oscillation : public ::testing::Test {
 protected:
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("oscillation_test_" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    std::ofstream(path) << text;
    return path.string();
  }

  // Main-loop passes 4-6 ms apart, and a 100 ms hold every 320 ms as the
  // screen refresh makes; the speed is 50 + amplitude sin(2 pi t / period).
  std::string trace(const std::string& name, double period_s, double amplitude) {
    std::string text = "time_ms,reference_rpm,output_rpm,kprop\n";
    double t = 0, next_hold = 0.32;
    for (int i = 0; t < 4.0; ++i) {
      const double y = 50.0 + amplitude * std::sin(2 * std::numbers::pi * t / period_s);
      char row[96];
      std::snprintf(row, sizeof row, "%.3f,50,%.5g,3.5\n", 1000.0 * t, y);
      text += row;
      t += 0.004 + 0.001 * (i % 3);
      if (t >= next_hold) t += 0.1, next_hold += 0.32;
    }
    return write(name, text);
  }
};

TEST_F(Oscillation, SwingOfKnownPeriodThroughHolds) {
  const std::string path = trace("sine.csv", 0.25, 10.0);
  const ToolRun r = run(path + " --from 1 --to 3.5 --json");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(field(r.out, "period_s"), 0.25, 0.01) << r.out;
  EXPECT_NEAR(field(r.out, "mean"), 50.0, 0.5);
  // A hold is a straight line across whatever part of the swing it hides,
  // so the RMS comes out somewhat below the sine's.
  EXPECT_NEAR(field(r.out, "rms"), 10.0 / std::sqrt(2.0), 1.0);
  EXPECT_GE(field(r.out, "from_s"), 1.0);
  EXPECT_LT(field(r.out, "to_s"), 3.5);
  // Another column of the same trace: constant, so no swing.
  EXPECT_EQ(field(run(path + " --column kprop --json").out, "period_s"), 0.0);
}

TEST_F(Oscillation, SettledTraceHasNoPeriod) {
  // Jitter from row to row of one measurement step, as a settled speed shows.
  std::string text = "time_ms,reference_rpm,output_rpm\n";
  for (int i = 0; i < 600; ++i) text += std::to_string(5 * i) + ",50," + (i % 2 ? "49.6" : "50.4") + "\n";
  const ToolRun r = run(write("settled.csv", text));
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("period  none"), std::string::npos) << r.out;
}

TEST_F(Oscillation, BadInputRefused) {
  const struct {
    const char* what;
    const char* text;  // nullptr: no such file
    const char* args;
  } cases[] = {
      {"missing file", nullptr, ""},
      {"empty file", "", ""},
      {"no time column", "t,output_rpm\n0,1\n5,2\n", ""},
      {"no such column", "time_ms,output_rpm\n0,1\n5,2\n", "--column motor_rpm"},
      {"header only", "time_ms,output_rpm\n", ""},
      {"text in a number", "time_ms,output_rpm\n0,1\n5,fast\n", ""},
      {"short row", "time_ms,reference_rpm,output_rpm\n0,50,1\n5,50\n", ""},
      {"time going back", "time_ms,output_rpm\n0,1\n5,2\n4,3\n", ""},
      {"window with one row", "time_ms,output_rpm\n0,1\n5,2\n10,3\n", "--from 0.004 --to 0.009"},
      {"window reversed", "time_ms,output_rpm\n0,1\n5,2\n", "--from 2 --to 1"},
      {"grid too fine for its span", "time_ms,output_rpm\n0,1\n0.001,2\n0.002,3\n1e9,4\n", ""},
  };
  for (const auto& c : cases) {
    const std::string path = c.text ? write("bad.csv", c.text) : (dir_ / "absent.csv").string();
    EXPECT_EQ(run(path + " " + c.args).status, 2) << c.what;
  }
}

}  // namespace
