// The matrix-vector product and the elasto-plastic matrix.
#include "kernels/elastoplastic_matrix.h"

#include <gtest/gtest.h>

#include <cmath>

#include "unit/integration/model_fixture.h"

namespace tervalin {
namespace {

// Used once, in the last test, where it is multiplied by 1e3, so the bound in force there is 1e-11
// of the first elastic stress entry.
constexpr double kRelTol = 1e-14;

TEST(MulMatVec, IdentityReturnsTheVector) {
  Mat6 I{};
  for (std::size_t i = 0; i < 6; ++i) I[mat_index(i, i)] = 1.0;
  const Vec6 x = {1.5, -2, 3, 0.25, -7, 11};
  Vec6 y;
  MulMatVec(I, x, y);
  EXPECT_EQ(y, x);
}

TEST(MulMatVec, ReadsTheMatrixByColumns) {
  Mat6 A{};
  // Row 1, column 0 sits at 1 + 6*0 = 1. The unit vector picks out column 0, so the 4 lands in
  // y[1]; a product with the transpose would give all zeros.
  A[mat_index(1, 0)] = 4.0;
  Vec6 y;
  MulMatVec(A, Vec6{1, 0, 0, 0, 0, 0}, y);
  EXPECT_EQ(y, (Vec6{0, 4, 0, 0, 0, 0}));
}

TEST(MulMatVec, NonPositiveSizeLeavesTheOutput) {
  const Mat6 A = testing::elastic_matrix(100, 50);
  const Vec6 x = {1, 2, 3, 4, 5, 6};
  // The output must not even be cleared, so the nines have to survive.
  for (std::int32_t n : {0, -1, -6}) {
    Vec6 y = {9, 9, 9, 9, 9, 9};
    MulMatVec(A.data(), 6, x.data(), n, y.data());
    EXPECT_EQ(y, (Vec6{9, 9, 9, 9, 9, 9}));
  }
}

TEST(MulMatVec, SmallerSizeUsesTheLeadingDimension) {
  // A 2 x 2 block of a 6 x 6 matrix: entries (i, j) at i + 6*j.
  Mat6 A{};
  A[mat_index(0, 0)] = 1;
  A[mat_index(0, 1)] = 2;
  A[mat_index(1, 0)] = 3;
  A[mat_index(1, 1)] = 4;
  // This entry sits at index 2, where a stride of 2 would look for (0, 1): y[0] would become 1*5 +
  // 100*7 = 705 instead of 1*5 + 2*7 = 19. A third row would overwrite the -1 in y[2].
  A[mat_index(2, 0)] = 100;  // outside the block
  const double x[2] = {5, 7};
  double y[3] = {0, 0, -1};
  MulMatVec(A.data(), 6, x, 2, y);
  EXPECT_EQ(y[0], 19.0);
  EXPECT_EQ(y[1], 43.0);
  EXPECT_EQ(y[2], -1.0);
}

TEST(GetDep, AsymmetryFollowsTheTwoGradients) {
  const Mat6 D = testing::elastic_matrix(20000, 15000);
  const Vec6 dG = {3, -1, 2, 0.5, -0.2, 0.1};
  const Vec6 dF = {-2, 4, 1, 0.3, 0.7, -0.4};
  const double H = 37.5;
  Mat6 Dep;
  Get_Dep(D, H, dG, dF, Dep);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      // The symmetric D cancels in the difference, leaving only the correction dG_i*dF_j/H. For
      // (0, 1) that is ((-1)*(-2) - 3*4)/37.5 = -0.267.
      const double asym = Dep[mat_index(i, j)] - Dep[mat_index(j, i)];
      EXPECT_NEAR(asym, (dG[j] * dF[i] - dG[i] * dF[j]) / H, 1e-9) << i << "," << j;
    }
  Get_Dep(D, H, dG, dG, Dep);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(Dep[mat_index(i, j)], Dep[mat_index(j, i)]);
}

TEST(GetDep, ZeroGradientProductGivesTheElasticMatrix) {
  const Mat6 D = testing::elastic_matrix(20000, 15000);
  const Vec6 d = {3, -1, 2, 0.5, -0.2, 0.1};
  Mat6 Dep;
  // Each gradient is zeroed in turn with a nonzero H, so nothing is subtracted and D must come
  // back exactly.
  Get_Dep(D, 5.0, Vec6{}, d, Dep);
  EXPECT_EQ(Dep, D);
  Get_Dep(D, 5.0, d, Vec6{}, Dep);
  EXPECT_EQ(Dep, D);
}

TEST(GetDep, IncrementIsElasticMinusThePlasticCorrection) {
  // With a symmetric D: Dep*de = D*de - L*D*nG, L = (de . D*nF)/H.
  const Mat6 D = testing::elastic_matrix(20000, 15000);
  const Vec6 nF = {1.2, -0.4, 0.3, 0.05, -0.02, 0.01};
  const Vec6 nG = {0.9, -0.1, 0.5, 0.04, 0.0, -0.03};
  const Vec6 de = {1e-4, -3e-5, 2e-5, 1e-5, 0, -2e-5};
  Vec6 DnF, DnG, De, dSig;
  MulMatVec(D, nF, DnF);
  MulMatVec(D, nG, DnG);
  MulMatVec(D, de, De);
  // L and Get_Dep must divide by this same H, or the two sides differ.
  const double H = dot6(nF, DnG) + 1234.0;
  const double L = dot6(de, DnF) / H;
  Mat6 Dep;
  // DnG goes before DnF: the first sets the direction of the correction, the second weighs the
  // strain.
  Get_Dep(D, H, DnG, DnF, Dep);
  MulMatVec(Dep, de, dSig);
  for (std::size_t k = 0; k < 6; ++k)
    EXPECT_NEAR(dSig[k], De[k] - L * DnG[k], kRelTol * 1e3 * std::fabs(De[0])) << k;
}

}  // namespace
}  // namespace tervalin
