// Plant files: what reads back, what is refused and why, and that the
// figures reach the motor.
#include <gtest/gtest.h>

#include <string>

#include "board/motor_params.h"
#include "static_curve.h"
#include "twin/plant.h"

namespace {

using board::MotorParams;
using board::parse_motor_params;

// Compares with ==, not within a tolerance, so the printed text must carry enough digits to
// restore each double. Values such as 1.0 / 3.0 and 0.1 + 0.2 have no short decimal form and would
// show any rounding in the output.
TEST(PlantFile, PrintedFileReadsBackBitForBit) {
  MotorParams odd;
  odd.resistance = 1.0 / 3.0;
  odd.coulomb_friction = 2.0e-5 + 1e-21;
  odd.output_inertia = 0.1 + 0.2;
  odd.gear_ratio = 98.765432109876543;
  for (const MotorParams& p : {MotorParams{}, odd}) {
    const auto r = parse_motor_params(board::format_motor_params(p));
    ASSERT_TRUE(r.params) << r.key << ": " << r.error;
    EXPECT_TRUE(*r.params == p);
  }
  // A key left out keeps its default; integers count as numbers.
  const auto partial = parse_motor_params("coulomb_friction = \"4e-5 N m\"\ngear_ratio = 30\n");
  ASSERT_TRUE(partial.params) << partial.error;
  EXPECT_EQ(partial.params->coulomb_friction, 4e-5);
  EXPECT_EQ(partial.params->gear_ratio, 30.0);
  EXPECT_EQ(partial.params->resistance, MotorParams{}.resistance);
}

TEST(PlantFile, RefusedWithTheKeyAtFault) {
  struct Case {
    const char* text;
    const char* key;
    const char* says;
  };
  // Beyond the faults of a single value, two refusals depend on the motor as a whole: friction it
  // could not overcome, and an output inertia of 0, which its own limit of at least 0 admits but
  // which together with a tiny rotor inertia fails on the time constant. The doubled key fails as
  // TOML, before there is a key to blame, so its key is empty.
  const Case cases[] = {
      {"friction = \"3e-5 N m\"", "friction", "unknown key"},
      {"[motor]\nresistance = \"5 ohm\"", "motor", "unknown key"},
      {"resistance = 5.0", "resistance", "no unit"},
      {"resistance = \"5\"", "resistance", "no unit"},
      {"resistance = \"5 V\"", "resistance", "unit of this key is ohm"},
      {"resistance = \"5ohm\"", "resistance", "blank"},
      {"resistance = \"ohm\"", "resistance", "does not start with a number"},
      {"resistance = true", "resistance", "should be"},
      {"gear_ratio = \"120 rpm\"", "gear_ratio", "plain number"},
      {"resistance = \"0 ohm\"", "resistance", "more than 0"},
      {"resistance = \"nan ohm\"", "resistance", "not possible"},
      {"output_inertia = \"-1e-3 kg m^2\"", "output_inertia", "at least 0"},
      {"coulomb_friction = \"1e-2 N m\"", "coulomb_friction", "could not reach"},
      {"output_inertia = \"0 kg m^2\"\nrotor_inertia = \"1e-12 kg m^2\"", "output_inertia", "time constant"},
      {"resistance = \"5 ohm\"\nresistance = \"6 ohm\"", "", "not a TOML file"},
  };
  for (const Case& c : cases) {
    const auto r = parse_motor_params(c.text);
    EXPECT_FALSE(r.params) << c.text;
    EXPECT_EQ(r.key, c.key) << c.text;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << c.text << " said: " << r.error;
  }
}

// Puts the figures into the twin's motor for one scope.
struct PlantInForce {
  explicit PlantInForce(const MotorParams& p) { twin::plant::set_params(p); }
  // Goes back to the defaults, not to the figures in force before, so these scopes do not nest.
  // The twin's figures are shared state, and being a destructor this also runs when a test returns
  // early.
  ~PlantInForce() { twin::plant::set_params(MotorParams{}); }
};

TEST(PlantFigures, MoreFrictionLowersTheStaticCurve) {
  std::vector<double> before;
  const double duties[] = {5, 10, 25, 60};
  // The default curve has to be taken before the rough figures go in below, since static_speed
  // uses whatever figures the twin holds at the time.
  for (double d : duties) before.push_back(twin_tool::static_speed(d));
  MotorParams rough;
  rough.coulomb_friction *= 2;
  rough.viscous_friction *= 2;
  PlantInForce in_force(rough);
  for (std::size_t i = 0; i < before.size(); ++i) {
    // The margin asks for a clear drop at every duty. It also means the default motor has to turn
    // at each listed duty: a speed of 0 could not fall by another 0.5.
    EXPECT_LT(twin_tool::static_speed(duties[i]), before[i] - 0.5) << duties[i] << " %";
  }
}

}  // namespace
