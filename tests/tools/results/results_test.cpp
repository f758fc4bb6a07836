// results/ without a model library: the registry's columns and the misfit
// against measured curves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lab/results/columns.h"
#include "lab/results/misfit.h"

namespace tervalin::lab {
namespace {

// Compares rmse and table_header with small results worked out by hand. The first takes two curves
// as x and y lists; the second builds column labels from a catalogue's state names and a stress
// unit.
constexpr double kExact = 1e-12;

// At 0.5 and 1.5 the simulated curve gives 5 and 15 against 6 and 14, so both errors are 1 and so
// is their root mean square. The point at 3.0 is dropped, not extrapolated.
TEST(Rmse, InterpolatesTheSimulatedCurveAtTheMeasuredPoints) {
  const Series sim{{0, 1, 2}, {0, 10, 20}};
  const Series meas{{0.5, 1.5, 3.0}, {6, 14, 99}};  // the last lies outside
  const Rmse r = rmse(sim, meas);
  EXPECT_EQ(r.points, 2u);
  EXPECT_NEAR(r.value, 1.0, kExact);
}

TEST(TableHeader, HoldsTheDocumentedColumnsInOrder) {
  Catalogue cat;
  // A trailing # makes a state dimensionless, @g# becomes gamma, and the plain pm takes the stress
  // unit. They land between u and iterations.
  cat.state_names = {"alpha_x#", "pm", "@g#"};
  const auto h = table_header(cat, "kPa");
  const std::vector<std::string> front{"step [-]",         "stage [-]",       "cycle [-]",
                                       "eps_xx [-]",       "eps_yy [-]",      "eps_zz [-]",
                                       "eps_xy [-]",       "eps_yz [-]",      "eps_zx [-]",
                                       "sigma_xx [kPa]",   "sigma_yy [kPa]",  "sigma_zz [kPa]",
                                       "sigma_xy [kPa]",   "sigma_yz [kPa]",  "sigma_zx [kPa]",
                                       "p [kPa]",          "q [kPa]",         "q_signed [kPa]",
                                       "eps_v [-]",        "eps_q [-]",       "e [-]",
                                       "du [kPa]",         "ru [-]",          "u [kPa]",
                                       "alpha_x [-]",      "pm [kPa]",        "gamma [-]",
                                       "iterations [-]",   "fd_tangents [-]", "broyden_updates [-]",
                                       "damped_steps [-]", "residual [kPa]",  "cuts [-]",
                                       "substeps [-]"};
  EXPECT_EQ(h, front);
  // Strips the bracketed unit, leaving the bare name.
  EXPECT_EQ(column_name("sigma_xx [kPa]"), "sigma_xx");
}

}  // namespace
}  // namespace tervalin::lab
