// The twin tool's command line: press spans, and every bad option, value or
// span ends the real executable with a message and status 2.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "options.h"

// Checks the twin tool's command line at two levels. Some tests call the option parsers directly
// and compare the parsed fields, or expect std::invalid_argument for malformed text. The others go
// through RunTool, which spawns the built executable with this process's environment and hands
// back its exit status and stderr; some then read the files the tool wrote. Scratch files get
// unique names under /tmp and are removed by the code that made them.
extern char** environ;

namespace {

using twin_tool::parse_press;

TEST(PressSpan, ParsesButtonStartAndOptionalEnd) {
  const auto p = parse_press("1@0-8");
  EXPECT_EQ(p.button, 1);
  EXPECT_DOUBLE_EQ(p.start_s, 0.0);
  ASSERT_TRUE(p.end_s.has_value());
  EXPECT_DOUBLE_EQ(*p.end_s, 8.0);

  const auto open = parse_press("5@2.5");
  EXPECT_EQ(open.button, 5);
  EXPECT_DOUBLE_EQ(open.start_s, 2.5);
  EXPECT_FALSE(open.end_s.has_value());
}

TEST(PressSpan, RejectsBadButtonsAndSpans) {
  // Besides missing parts and buttons outside 1 to 5, the list holds forms a plain strtod would
  // take, such as "nan", "inf" and "0x10". "1@2-2" pins the rule that the end comes strictly after
  // the start, and "1e999" overflows a double.
  for (const char* text : {"0@1", "6@1", "12@1", "a@1", "@1", "1", "1@", "1@-1", "1@2-1", "1@2-2", "1@1-", "1@x",
                           "1@1-2-3", "1@nan", "1@inf", "1@0x10", "1@1e999"}) {
    EXPECT_THROW(parse_press(text), std::invalid_argument) << text;
  }
}

TEST(I2cFaultSpan, ParsesKindAndWindow) {
  struct Case {
    const char* text;
    board::I2cFault fault;
    double from_s, until_s;
  };
  const Case cases[] = {
      {"arbitration-lost@2-2.6", board::I2cFault::ArbitrationLost, 2.0, 2.6},
      {"bus-error@0-1", board::I2cFault::BusError, 0.0, 1.0},
      {"sda-stuck-low@1.5-3", board::I2cFault::SdaStuckLow, 1.5, 3.0},
      {"no-ack@0.25-0.5", board::I2cFault::NoAcknowledge, 0.25, 0.5},
  };
  for (const Case& c : cases) {
    const auto f = twin_tool::parse_i2c_fault(c.text);
    EXPECT_EQ(f.fault, c.fault) << c.text;
    EXPECT_DOUBLE_EQ(f.from_s, c.from_s) << c.text;
    EXPECT_DOUBLE_EQ(f.until_s, c.until_s) << c.text;
  }
  // window() gives its limits in whole nanoseconds: 0.5 s becomes 500,000,000.
  EXPECT_EQ(twin_tool::parse_i2c_fault("no-ack@0.25-0.5").window().until, 500'000'000u);
}

TEST(I2cFaultSpan, RejectsBadKindsAndWindows) {
  for (const char* text : {"no-ack", "no-ack@1", "no-ack@2-1", "no-ack@1-1", "no-ack@-1-2", "nack@1-2", "@1-2",
                           "NO-ACK@1-2", "no-ack@1-x", "bus-error@1-2-3", "sda-stuck-low@nan-1"}) {
    EXPECT_THROW(twin_tool::parse_i2c_fault(text), std::invalid_argument) << text;
  }
}

TEST(LoadSteps, ParsesTorqueAndOptionalTime) {
  const struct {
    const char* text;
    double nm, at_s;
  } cases[] = {{"0.02", 0.02, 0.0}, {"0.02@0", 0.02, 0.0}, {"0@3", 0.0, 3.0}, {"1e-2@2.5", 0.01, 2.5}, {"1000@1", 1000.0, 1.0}};
  for (const auto& c : cases) {
    const auto s = twin_tool::parse_load(c.text);
    EXPECT_DOUBLE_EQ(s.nm, c.nm) << c.text;
    EXPECT_DOUBLE_EQ(s.at_s, c.at_s) << c.text;
  }
  // Torque has a ceiling: 1000 is accepted above and 1001 refused here. Trailing text is an error
  // too, so "0.1@1s" must not pass as 0.1 at 1 s.
  for (const char* text : {"", "@1", "x", "0.1@", "0.1@x", "0.1@-1", "-0.1@1", "1001", "nan", "0.1@inf", "0.1@1@2",
                           "0x1@1", "0.1@1s"}) {
    EXPECT_THROW(twin_tool::parse_load(text), std::invalid_argument) << text;
  }
}

// The first value may start at 0; every later one must come strictly later,
// and before the run's end.
TEST(LoadSteps, SplitsTheStartLoadFromLaterStepsAndWantsRisingTimes) {
  double start = -1;
  std::vector<twin_tool::LoadStep> steps;
  twin_tool::parse_loads({"0.01", "0.05@2", "0@4.5"}, 10.0, start, steps);
  EXPECT_DOUBLE_EQ(start, 0.01);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_DOUBLE_EQ(steps[0].at_s, 2.0);
  EXPECT_DOUBLE_EQ(steps[1].nm, 0.0);

  // start still holds 0.01 and steps two entries from the call above, so this also shows that
  // parse_loads replaces both: without a value at time 0 the start load becomes 0.
  twin_tool::parse_loads({"0.05@2"}, 10.0, start, steps);
  EXPECT_DOUBLE_EQ(start, 0.0);
  EXPECT_EQ(steps.size(), 1u);

  // In order: falling times, equal times, a second value at 0, an untimed value (time 0) after a
  // later step, a step exactly at the 10 s end, and one past it.
  const std::vector<std::vector<std::string>> bad = {
      {"0.05@2", "0.01@1"}, {"0.05@2", "0.01@2"}, {"0.01", "0.02@0"}, {"0.05@2", "0.01"}, {"0.05@10"}, {"0.05@11"}};
  for (const auto& texts : bad) {
    EXPECT_THROW(twin_tool::parse_loads(texts, 10.0, start, steps), std::invalid_argument) << texts.back();
  }
}

struct Exit {
  // Stays -1 when the process could not be started, which matches no status the tests expect.
  int status = -1;
  std::string err;
};

// Runs the real executable with `args`, stderr captured in a file, stdout
// into `out`.
Exit RunTool(const std::vector<std::string>& args, const char* out = "/dev/null") {
  // mkstemp writes the chosen name over the X's, so this must be a writable array, not a pointer
  // to a literal.
  char errPath[] = "/tmp/twin-cli-XXXXXX";
  const int fd = mkstemp(errPath);
  if (fd < 0) throw std::runtime_error("mkstemp");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all{TWIN_PCONTROL};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings held by `all`, so `all` must be complete before this loop
  // and outlive the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Exit e;
  if (posix_spawn(&pid, TWIN_PCONTROL, &fa, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal gets 128 plus the signal number: SIGSEGV (11) gives 139, so a
    // crash cannot pass for a refusal with status 2.
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  posix_spawn_file_actions_destroy(&fa);
  close(fd);
  // Opened afresh by name, because fd shares its file offset with the child's stderr and so no
  // longer stands at the start.
  std::ifstream in(errPath);
  std::stringstream ss;
  ss << in.rdbuf();
  e.err = ss.str();
  std::remove(errPath);
  return e;
}

TEST(TwinCommandLine, BadInputEndsWithStatusTwoAndSaysWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // `says` needs only to occur somewhere in the message. 4294967296 is 2^32, one more than 32 bits
  // can hold. A load step at 5 s in a 5 s run is refused, as the end itself is already too late.
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--time"}, "--time"},
      {{"--time", "abc"}, "not a number"},
      {{"--time", "-1"}, "negative"},
      {{"--time", "0"}, "more than 0"},
      {{"--time", "1e7"}, "at most"},
      {{"--time", "nan"}, "not a number"},
      {{"--press", "7@1"}, "1..5"},
      {{"--press", "1@3-2"}, "does not come after"},
      {{"--time", "5", "--press", "1@6"}, "after the run has ended"},
      {{"--tick-start", "-5"}, "--tick-start"},
      {{"--tick-start", "4294967296"}, "--tick-start"},
      {{"--load", "heavy"}, "--load"},
      {{"--load", "-0.1"}, "--load"},
      {{"--load", "0.1@-2"}, "negative"},
      {{"--load", "0.1@2", "--load", "0.2@1"}, "times must rise"},
      {{"--load", "0.1@2", "--load", "0.2@2"}, "times must rise"},
      {{"--load", "0.1@soon"}, "not a number of seconds"},
      {{"--time", "5", "--load", "0.1@5"}, "after the run has ended"},
      {{"--screen", "shot.jpg"}, ".png"},
      {{"--plot", "plot.pdf"}, ".png or .svg"},
      {{"--time", "5", "--plot-from", "5"}, "before the end"},
      {{"--plot-from", "-1"}, "negative"},
      {{"--trace", "/nonexistent-folder/t.csv"}, "does not exist"},
      {{"--frames", "/tmp"}, ".gif"},
      {{"extra"}, "extra"},
      {{"--plant", "/nonexistent-folder/p.toml"}, "cannot read"},
      {{"--i2c-fault", "stuck@1-2"}, "not one of arbitration-lost, bus-error, sda-stuck-low, no-ack"},
      {{"--i2c-fault", "no-ack@2"}, "no end"},
      {{"--time", "1", "--i2c-fault", "no-ack@2-3"}, "after the run has ended"},
  };
  for (const Case& c : cases) {
    const Exit e = RunTool(c.args);
    std::string cmd;
    for (const auto& a : c.args) cmd += a + " ";
    EXPECT_EQ(e.status, 2) << cmd << e.err;
    EXPECT_NE(e.err.find(c.says), std::string::npos) << cmd << "said: " << e.err;
  }
}

TEST(TwinCommandLine, HelpAndAShortRunSucceed) {
  EXPECT_EQ(RunTool({"--help"}).status, 0);
  const Exit e = RunTool({"--time", "0.5", "--press", "5@0.1-0.2", "-q"});
  EXPECT_EQ(e.status, 0) << e.err;
  // The pass count must reach stderr even with -q; RunTool sends stdout to /dev/null here.
  EXPECT_NE(e.err.find("main-loop passes"), std::string::npos) << e.err;
  const Exit faulted = RunTool({"--time", "0.5", "--i2c-fault", "sda-stuck-low@0.1-0.2", "--i2c-fault",
                                "bus-error@0.3-0.4", "-q"});
  EXPECT_EQ(faulted.status, 0) << faulted.err;
}

TEST(TwinCommandLine, PlotFormatFollowsTheExtensionInAnyCase) {
  char dir[] = "/tmp/twin-plot-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const struct {
    const char* name;
    const char* starts;
  } cases[] = {{"/a.svg", "<?xml"}, {"/b.Svg", "<?xml"}, {"/c.PNG", "\x89PNG"}};
  for (const auto& c : cases) {
    const std::string path = std::string(dir) + c.name;
    const Exit e = RunTool({"--time", "0.3", "-q", "--plot", path});
    EXPECT_EQ(e.status, 0) << c.name << e.err;
    std::ifstream in(path, std::ios::binary);
    // Five bytes fit the longer prefix, "<?xml"; the comparison cuts them to four for PNG. If the
    // file is missing, the zero bytes stay and the check fails.
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head.substr(0, std::string(c.starts).size()), c.starts) << c.name;
    std::remove(path.c_str());
  }
  rmdir(dir);
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The figures printed by --print-plant, read back with --plant, give the
// same run to the last digit of the trace; a refused file names its key.
TEST(TwinCommandLine, PlantFileRoundTripAndRefusal) {
  char dir[] = "/tmp/twin-plant-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string plant = std::string(dir) + "/plant.toml";
  const std::string a = std::string(dir) + "/a.csv", b = std::string(dir) + "/b.csv";
  ASSERT_EQ(RunTool({"--print-plant"}, plant.c_str()).status, 0);
  EXPECT_EQ(RunTool({"--time", "4", "-q", "--press", "1@0.5", "--trace", a}).status, 0);
  EXPECT_EQ(RunTool({"--time", "4", "-q", "--press", "1@0.5", "--trace", b, "--plant", plant}).status, 0);
  const std::string trace = ReadFile(a);
  // Two missing traces would both read as empty and compare equal; the size check rules that out.
  EXPECT_GT(trace.size(), 1000u);
  EXPECT_EQ(trace, ReadFile(b));

  const std::string bad = std::string(dir) + "/bad.toml";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool reads it.
  std::ofstream(bad) << "coulomb_friction = 3e-5\n";
  const Exit e = RunTool({"--plant", bad});
  EXPECT_EQ(e.status, 2);
  EXPECT_NE(e.err.find("coulomb_friction: has no unit"), std::string::npos) << e.err;
  for (const std::string& f : {plant, a, b, bad}) std::remove(f.c_str());
  rmdir(dir);
}

}  // namespace
