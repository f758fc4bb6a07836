#pragma once
// A task-2 call of a random host-like session (the session's second task-2
// call) whose one sub-step took 33.8 s: the fast image-point search could
// not prove a long stretch of trials negative cheaply and settled it trial
// by trial, ending with no image point. Host sign; undrained; Props in
// catalogue order, StVar0 as the host handed it back. The host's Dmat and
// Kw are those of a task 3 at the same Sig0 and StVar0. Shared by the
// long-call tests and the benchmark of the worst sub-step.
#include <array>

namespace tervalin::reproducer_34s {

inline constexpr std::array<double, 21> kProps = {0.04697716175874546,
                                                  0.2523497229645667,
                                                  0.24360827003056973,
                                                  1.5620800945259927,
                                                  0.9308743615678665,
                                                  0.6964883704394551,
                                                  2.8101832019741684,
                                                  3.808297375456588,
                                                  2.698435978342161,
                                                  1.5583730991161089,
                                                  24.595710196267397,
                                                  0.878479301012564,
                                                  1.4576553069680807,
                                                  1.7866666960316178,
                                                  0.0,
                                                  0.03467026203369655,
                                                  0.0,
                                                  1.8136060146642554,
                                                  2.030745148351314,
                                                  0.0,
                                                  0.0};
inline constexpr std::array<double, 6> kSig0 = {-172.68045629646488, -403.76241672151036,
                                                -177.67997346465464, -4.792496911712424,
                                                -3.0173236279614626, -5.586987460046623};
inline constexpr std::array<double, 17> kStVar0 = {1.0003333333491657,
                                                   0.9993333333016684,
                                                   1.0003333333491657,
                                                   0,
                                                   0,
                                                   0,
                                                   -0.0010000000474974513,
                                                   14193.89349032709,
                                                   1.8117096570165858,
                                                   14198.624788381923,
                                                   14184.430894217425,
                                                   14198.624788381923,
                                                   0,
                                                   0,
                                                   0,
                                                   1.0173176533703956,
                                                   123};
inline constexpr std::array<double, 6> kdStrain = {0.0005653084071648155,  -0.000711885968820652,
                                                   7.793507148370548e-05,  0.0007222655597547765,
                                                   -0.0018302755916526042, -0.0004801161122340031};
inline constexpr double kPw0 = -566.9488766173907;
inline constexpr int kUndrained = 1;

}  // namespace tervalin::reproducer_34s
