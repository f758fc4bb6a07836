#pragma once
// The quantities an engineer reads off laboratory curves, as pure functions
// of the curves' columns. Geotechnical sign throughout: compression positive,
// strains as fractions (not %). Each function takes the rows of one stage
// (a span over a column, so a stage is a sub-span of a test's table) and
// returns NaN for a quantity the curve does not determine (no crossing, no
// branch of the needed kind); columns of different lengths are a caller's
// error and throw std::invalid_argument. The methods are in docs/derived.md.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace tervalin::lab {

using Samples = std::span<const double>;

// The side of the deviatoric plane a shearing stage moves to. Compression
// drives q_signed up, extension drives it down (negative q_signed).
enum class ShearDirection { compression, extension };

// Undrained shear strength of a shearing stage. su = |q_peak|/2 for a
// triaxial stage (q the signed deviator), su = |τ_peak| for simple shear.
struct ShearStrength {
  double su_peak;          // at the peak: the extreme of the stress in the direction
  double su_end;           // at the last row
  double strain_at_peak;   // |strain − strain at the first row| at the peak
  std::size_t peak_index;  // row of the peak within the stage
};
// strain: the driving strain (ε_yy of a triaxial stage, γ_xy of simple
// shear); q: q_signed. The peak is the first row where q reaches its largest
// value in the direction (smallest for extension). A peak, or an end, on the
// other side of the deviatoric plane (q_signed > 0 at the extreme of an
// extension stage) gives no strength: NaN.
ShearStrength triaxial_strength(Samples strain, Samples q, ShearDirection dir);
// tau: τ_xy; the direction is that of the shear strain's change.
ShearStrength simple_shear_strength(Samples gamma, Samples tau);
// su/σ′v0, with σ′v0 the vertical effective stress before shearing.
double strength_ratio(double su, double sigma_v0);

// Secant modulus from the first row to the row where the stress change has
// reached `fraction` of its change at the peak (linear interpolation between
// rows): E50 with fraction 0.5 on q–ε_a, G50 on τ–γ. Signs follow the
// direction, so the modulus of a stage that loads is positive.
double secant_modulus_at_fraction(Samples strain, Samples stress, ShearDirection dir,
                                  double fraction);
// Secant modulus from the first row to the row where |strain change| equals
// `strain_level` (interpolated): E_sec(0.1 %) with strain_level 1e-3.
double secant_modulus_at_strain(Samples strain, Samples stress, ShearDirection dir,
                                double strain_level);

// Friction angle mobilised at a stress ratio M = q/p′, in degrees:
// sin φ′ = 3M/(6 + M) in compression, 3M/(6 − M) in extension (M taken as a
// magnitude). NaN where no angle exists (sin φ′ > 1, extension M > 1.5).
double friction_angle_deg(double M, ShearDirection dir);
struct MobilisedFriction {
  double eta_peak;         // the largest |q/p′| in the direction
  double phi_peak_deg;     // φ′ at that ratio (maximum obliquity)
  double phi_end_deg;      // φ′ at the last row
  std::size_t peak_index;  // row of eta_peak within the stage
};
// q: q_signed; p: p′. Rows with p′ ≤ 0 or on the other side of the
// deviatoric plane than the direction are passed over for the peak.
MobilisedFriction mobilised_friction(Samples q, Samples p, ShearDirection dir);

// A monotonic branch of a compression curve: the rows [first, last] over
// which the stress keeps rising (loading) or falling (unloading).
struct CompressionBranch {
  std::size_t first, last;
  bool loading;
  double slope;  // −Δe/Δlog10 σ′ over the whole branch (chord), positive for a normal curve
};
// Splits e–σ′ into branches; rows that do not change the stress continue the
// current branch. Rows with σ′ ≤ 0 are an error (no logarithm).
std::vector<CompressionBranch> compression_branches(Samples stress, Samples e);

// Oedometer indices from e–log10 σ′v.
struct OedometerIndices {
  double Cc;                   // compression index: chord over the last `virgin_ratio` of stress on
                               // the loading branch that reaches the highest stress
  double Cs;                   // swelling index: chord over the first unloading branch
  double sigma_p;              // preconsolidation stress (intersection of two lines, below)
  double recompression_slope;  // slope of the first step of the first loading branch
};
// virgin_ratio: Cc is read between σ′max/virgin_ratio and σ′max on that
// branch (default a doubling, the last load increment of a standard
// oedometer programme). σ′p is where the recompression line (through the
// first row with the slope of the first loading step) meets the virgin line
// (through the top of the Cc chord with slope Cc); a curve whose first step
// is already as steep as Cc, or whose lines meet below the first row, is
// normally consolidated and σ′p is its first stress.
OedometerIndices oedometer_indices(Samples sigma_v, Samples e, double virgin_ratio = 2.0);

// Earth-pressure coefficient of a K0 stage (zero lateral strain).
struct EarthPressure {
  double K0_end;          // σ′h/σ′v at the last row
  double K0_incremental;  // Δσ′h/Δσ′v from the first to the last row
};
// sigma_h: the horizontal effective stress (mean of σ′xx and σ′zz).
EarthPressure k0_of_stage(Samples sigma_h, Samples sigma_v);

// One cycle of a cyclic stage.
struct CycleResponse {
  int cycle;
  std::size_t first, last;  // rows of the cycle (the row before `first` closes the loop)
  double strain_min, strain_max, stress_min, stress_max;
  double double_amplitude;  // strain_max − strain_min
  double secant_modulus;    // (stress_max − stress_min)/(strain_max − strain_min)
  double modulus_ratio;     // secant_modulus/max_modulus (G/Gmax)
  double loop_area;         // |∮ stress d strain|, the energy dissipated per unit volume
  double damping;           // loop_area/(4π·W_s), W_s = ½·(Δstress/2)·(Δstrain/2)
  // Whether the strain turned back in the cycle. A cycle that never did (a
  // run-away to one side) has no loop: its double amplitude, moduli, loop
  // area and damping are not a number, and it never counts as reaching a
  // double-amplitude strain.
  bool reversed = true;
};
// cycle: the table's cycle column (cycle numbers; rows with a number below 1
// are not in a cycle). strain, stress: γ–τ (or ε_a–q, giving E/Emax);
// max_modulus: the small-strain modulus of the same pair (Gmax, for the
// library the elastic G of the start of the stage). A cycle's loop runs from
// the last row before it (where the previous cycle closed) through its rows.
std::vector<CycleResponse> cycle_responses(Samples cycle, Samples strain, Samples stress,
                                           double max_modulus);
// The first cycle in which the double-amplitude strain reaches `threshold`
// (0.05 for the usual 5 %); none when it is never reached.
std::optional<int> cycles_to_double_amplitude(const std::vector<CycleResponse>& cycles,
                                              double threshold = 0.05);
// The cycle of the first row whose r_u reaches `threshold` (0.9); none when
// it is never reached.
std::optional<int> cycles_to_pore_pressure_ratio(Samples cycle, Samples ru, double threshold = 0.9);

}  // namespace tervalin::lab
