// The initialisation report as it lands in the user log file, and the
// file's exact bytes.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "abi/fresh_process.h"
#include "abi/model_case.h"

namespace tervalin::testing_support {
namespace {

using Lines = std::vector<std::string>;

class Report : public FreshProcessTest {};

// The anisotropic case worked out by hand: p' = 100, q = 30, pm = 200,
// Gamma = 1, SigC = 100 (0.75, 1.5, 0.75); OCR = 2 doubles p' and pm.
const Lines kReportOcr2{
    " initialization",
    "  Props...",
    "   1.000E-02  2.000E-01  1.000E-01   1.200E+00  9.000E-01  3.000E-01",
    "   2.000E+00  2.000E+00  2.000E+00   1.000E+00  1.000E+00  1.000E+00",
    "   1.000E+00  1.000E+00  7.500E-01   2.500E-01  0.000E+00  8.000E-01",
    "   2.000E+00  0.000E+00  1.000E-02",
    "  Sig0....",
    "  -9.000E+01 -1.200E+02 -9.000E+01   0.000E+00  0.000E+00  0.000E+00",
    "  Sig0_mod",
    "   1.800E+02  2.400E+02  1.800E+02  -0.000E+00 -0.000E+00 -0.000E+00",
    "  K0nc POP OCR",
    "   0.500   0.000   2.000",
    "  StVar0",
    "   7.500E-01  1.500E+00  7.500E-01   0.000E+00  0.000E+00  0.000E+00",
    "   7.500E-01  4.000E+02  8.000E-01   1.125E+02  2.250E+02  1.125E+02",
    "   0.000E+00  0.000E+00  0.000E+00   5.000E-01  1.230E+02",
    "  pdash q pm Gamma",
    "   100.000  30.000 400.000   0.500",
    "  alpha0 eta",
    "   0.75000   0.30000",
    "  SigC ...",
    "   1.125E+02  2.250E+02  1.125E+02   0.000E+00  0.000E+00  0.000E+00",
    " starting first step",
};

TEST_F(Report, FileHoldsTheReportLineForLine) {
  // The calls run in a child process that has ended before the file is read, so lines written only
  // at its exit are there too.
  EXPECT_EXIT(run_in_folder(folder_, true,
                            [] {
                              std::array<double, 21> props = base_props();
                              props[OCR] = 2.0;
                              host::HostCall c = make_call(1, props);
                              set_sig0(c, {-90, -120, -90, 0, 0, 0});
                              c.call(library());
                            }),
              ::testing::ExitedWithCode(0), "");
  // OCR = 2 turns the vertical -120 into 240 in Sig0_mod, and the sign change prints zero shears
  // as -0.000E+00. A missing file fails here as well, since an empty optional never equals a
  // vector.
  EXPECT_EQ(read_lines(user_log(folder_)), kReportOcr2);
}

TEST_F(Report, FileBytesAreTheLinesWithPlatformLineEnds) {
  EXPECT_EXIT(run_in_folder(folder_, true,
                            [] {
                              // Task 4 writes just the opening line and its own code, which keeps
                              // the expected bytes short.
                              host::HostCall c = make_call(4, base_props());
                              c.call(library());
                            }),
              ::testing::ExitedWithCode(0), "");
  // Binary mode, because a text stream on Windows would turn \r\n into \n and hide the line ends
  // under test.
  std::ifstream in(error_log(folder_), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#if defined(_WIN32)
  EXPECT_EQ(bytes, " ERROR DBG\r\n 4\r\n");
#else
  EXPECT_EQ(bytes, " ERROR DBG\n 4\n");
#endif
}

TEST_F(Report, StopMessageFollowsThePartialReport) {
  // A zero mean stress: the report stops after the K0nc line with the message.
  EXPECT_EXIT(run_in_folder(folder_, true,
                            [] {
                              host::HostCall c = make_call(1, base_props());
                              set_sig0(c, {0, 0, 0, 0, 0, 0});
                              // The process has to end inside this call with status 1, and the
                              // message must also appear on standard error, which EXPECT_EXIT
                              // matches against its last argument.
                              c.call(library());
                            }),
              ::testing::ExitedWithCode(1), "pm not calculable");
  const auto lines = read_lines(user_log(folder_));
  ASSERT_TRUE(lines.has_value());
  // One heading, five lines for Props, two each for Sig0, Sig0_mod and K0nc, then the message: 1 +
  // 5 + 2 + 2 + 2 + 1 = 13. A full report has 23, so everything from StVar0 on is absent. An
  // assertion, because the indexing below needs these lines.
  ASSERT_EQ(lines->size(), 13u);
  EXPECT_EQ((*lines)[6], "  Sig0....");
  EXPECT_EQ((*lines)[7], "   0.000E+00  0.000E+00  0.000E+00   0.000E+00  0.000E+00  0.000E+00");
  // Order K0nc, POP, OCR: the row is still printed before the stop.
  EXPECT_EQ((*lines)[11], "   0.500   0.000   0.000");
  EXPECT_EQ((*lines)[12], " ERROR: pm not calculable - division by zero");
}

}  // namespace
}  // namespace tervalin::testing_support
