#pragma once
// The floating-point state the library computes under, whatever the
// caller's.
//
// A host may call with another rounding mode, with flush-to-zero or
// denormals-are-zero set in MXCSR (programs built with fast-math options set
// both at start-up), with floating-point exceptions unmasked, and on Windows
// with the x87 precision control at 53 bits (the Windows x64 default and the
// state of every thread CreateThread makes) or at 64 bits (the main thread
// under Wine). The results would depend on each of these: the library's own
// SSE arithmetic on the MXCSR modes, the C runtime's maths functions on the
// MXCSR rounding mode, and on Windows the mingw-w64 runtime's pow and exp,
// which are x87 code linked into the DLL, on the x87 precision and rounding
// control.
//
// FpStateScope sets the library's own state for the life of an export call
// and gives the caller's back exactly on the way out, its exception flags
// included: the flags the library's arithmetic raises do not reach the
// caller, and its own are as it left them.
// - MXCSR: 0x1F80, round to nearest, no flush-to-zero, no
//   denormals-are-zero, every exception masked, no flag raised.
// - Windows: the x87 control word 0x37F, round to nearest, 64-bit
//   precision, every exception masked. 64 bits is the precision mingw-w64's
//   x87 pow and exp are written for: their results then differ from glibc's
//   in about 0.1 % of arguments by one unit in the last place; at 53 bits
//   pow differs in almost half of them by up to 11 units, exp in a sixth.
// - Linux on x86-64: the x87 state is left alone. glibc's double-precision
//   maths functions there are SSE code and read MXCSR only.
// Elsewhere the C library's default environment (FE_DFL_ENV) stands in for
// the state above.
//
// Its cost (bench/, docs/performance.md): some 10 ns per call for MXCSR and
// 20 ns more for the x87 control word, about 1 % of the cheapest task-2
// call through the library.
#include <cstdint>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TERVALIN_FP_STATE_X86_64 1
#else
#include <cfenv>
#endif

namespace tervalin {

#if defined(TERVALIN_FP_STATE_X86_64)

// The library's MXCSR: all six exceptions masked (bits 7 to 12), round to
// nearest (bits 13, 14 clear), FTZ (bit 15) and DAZ (bit 6) clear, no flag.
inline constexpr std::uint32_t kLibraryMxcsr = 0x1F80;
// The library's x87 control word: all exceptions masked, 64-bit precision
// (bits 8, 9 set), round to nearest (bits 10, 11 clear).
inline constexpr std::uint16_t kLibraryX87ControlWord = 0x37F;

inline std::uint32_t read_mxcsr() noexcept {
  std::uint32_t v;
  __asm__ __volatile__("stmxcsr %0" : "=m"(v) : : "memory");
  return v;
}

inline void write_mxcsr(std::uint32_t v) noexcept {
  __asm__ __volatile__("ldmxcsr %0" : : "m"(v) : "memory");
}

inline std::uint16_t read_x87_control_word() noexcept {
  std::uint16_t v;
  __asm__ __volatile__("fnstcw %0" : "=m"(v) : : "memory");
  return v;
}

inline void write_x87_control_word(std::uint16_t v) noexcept {
  __asm__ __volatile__("fldcw %0" : : "m"(v) : "memory");
}

// The x87 environment as fnstenv stores it in 64-bit mode: control, status
// and tag words and the last instruction and operand pointers, 28 bytes.
struct X87Environment {
  std::uint8_t bytes[28];
};

// MXCSR set to the library's value; the caller's, flags included, back at
// the end.
class MxcsrScope {
 public:
  MxcsrScope() noexcept : caller_(read_mxcsr()) { write_mxcsr(kLibraryMxcsr); }
  ~MxcsrScope() { write_mxcsr(caller_); }
  MxcsrScope(const MxcsrScope&) = delete;
  MxcsrScope& operator=(const MxcsrScope&) = delete;

 private:
  std::uint32_t caller_;
};

// The x87 control word set to the library's value; the caller's control
// word and exception flags back at the end. In the usual case the caller
// has no x87 flag raised: then the control word alone is saved, and the
// flags the library's x87 code raised are cleared on the way out. When it
// has some, the whole environment is saved (fnstenv, some four times
// dearer) so that fldenv gives its flags back as they were. Either way no
// flag of the library's can trap in a caller that unmasks x87 exceptions.
class X87Scope {
 public:
  X87Scope() noexcept {
    std::uint16_t status;
    __asm__ __volatile__("fnstsw %0" : "=m"(status) : : "memory");
    whole_ = (status & kX87FlagBits) != 0;
    if (whole_) {
      __asm__ __volatile__("fnstenv %0" : "=m"(caller_) : : "memory");
    } else {
      caller_control_word_ = read_x87_control_word();
    }
    write_x87_control_word(kLibraryX87ControlWord);
  }
  ~X87Scope() {
    if (whole_) {
      __asm__ __volatile__("fldenv %0" : : "m"(caller_) : "memory");
    } else {
      __asm__ __volatile__("fnclex" : : : "memory");
      write_x87_control_word(caller_control_word_);
    }
  }
  X87Scope(const X87Scope&) = delete;
  X87Scope& operator=(const X87Scope&) = delete;

 private:
  // The six exception flags, the stack fault and the error summary.
  static constexpr std::uint16_t kX87FlagBits = 0x00FF;
  bool whole_ = false;
  std::uint16_t caller_control_word_ = 0;
  X87Environment caller_{};
};

// The library's state for one export call: on Windows the x87 control word
// and MXCSR, elsewhere MXCSR alone.
class FpStateScope {
 private:
#if defined(_WIN32)
  X87Scope x87_;
#endif
  MxcsrScope mxcsr_;
};

#else

class FpStateScope {
 public:
  FpStateScope() noexcept {
    std::feholdexcept(&caller_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~FpStateScope() { std::fesetenv(&caller_); }
  FpStateScope(const FpStateScope&) = delete;
  FpStateScope& operator=(const FpStateScope&) = delete;

 private:
  std::fenv_t caller_;
};

#endif

}  // namespace tervalin
