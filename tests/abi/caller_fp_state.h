#pragma once
// The floating-point state a host may call the library with, set by the
// calling test: MXCSR (rounding, flush-to-zero, denormals-are-zero,
// exception masks) and the x87 control word, and a fresh thread of the
// platform's own kind (CreateThread on Windows), whose x87 precision control
// is Windows's default of 53 bits.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <thread>
#endif

#include "host/fp_state.h"

namespace tervalin::testing_support {

// MXCSR fields.
inline constexpr std::uint32_t kMxcsrDefault = 0x1F80;  // nearest, all masked
inline constexpr std::uint32_t kMxcsrDaz = 0x0040;
inline constexpr std::uint32_t kMxcsrFtz = 0x8000;
inline constexpr std::uint32_t kMxcsrRoundDown = 0x2000;
inline constexpr std::uint32_t kMxcsrRoundUp = 0x4000;
inline constexpr std::uint32_t kMxcsrRoundToZero = 0x6000;
inline constexpr std::uint32_t kMxcsrExceptionMasks = 0x1F80;
inline constexpr std::uint32_t kMxcsrFlags = 0x003F;
// x87 control words: 64-bit precision (0x37F), Windows's 53-bit (0x27F).
inline constexpr std::uint16_t kX87Extended = 0x37F;
inline constexpr std::uint16_t kX87Double = 0x27F;

// The state the calling thread sets before it calls the library; what is
// not given is left as the thread has it.
struct CallerFpState {
  std::optional<std::uint32_t> mxcsr;
  std::optional<std::uint16_t> x87;
  bool new_thread = false;  // call from a thread made for it
};

inline void set_caller_fp_state(const CallerFpState& s) {
  if (s.x87) write_x87_control_word(*s.x87);
  if (s.mxcsr) write_mxcsr(*s.mxcsr);
}

// The x87 status word: exception flags in bits 0 to 5.
inline std::uint16_t read_x87_status_word() {
  std::uint16_t v;
  __asm__ __volatile__("fnstsw %0" : "=m"(v) : : "memory");
  return v;
}

inline void clear_x87_flags() { __asm__ __volatile__("fnclex" : : : "memory"); }

// Raises the x87 precision flag: pi rounded to single precision.
inline void raise_x87_precision_flag() {
  float f;
  __asm__ __volatile__("fldpi\n\tfstps %0" : "=m"(f) : : "memory");
}

// Runs `body` on a new thread of the platform's own kind and waits for it.
inline void run_on_new_thread(const std::function<void()>& body) {
#if defined(_WIN32)
  struct Job {
    const std::function<void()>* body;
  } job{&body};
  HANDLE h = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        (*static_cast<Job*>(p)->body)();
        return 0;
      },
      &job, 0, nullptr);
  if (h == nullptr) throw std::runtime_error("CreateThread failed");
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
#else
  std::thread t(body);
  t.join();
#endif
}

// Runs `body` with the caller state `s`: on a new thread when it asks for
// one, else on this thread, whose state is given back afterwards.
inline void with_caller_fp_state(const CallerFpState& s, const std::function<void()>& body) {
  if (s.new_thread) {
    run_on_new_thread([&] {
      set_caller_fp_state(s);
      body();
    });
    return;
  }
  const std::uint32_t mxcsr = read_mxcsr();
  const std::uint16_t x87 = read_x87_control_word();
  set_caller_fp_state(s);
  body();
  write_mxcsr(mxcsr);
  write_x87_control_word(x87);
}

// Reads "0x27F"-style values of a command line.
inline std::uint32_t parse_register_value(const std::string& text) {
  std::size_t used = 0;
  const unsigned long v = std::stoul(text, &used, 0);
  if (used != text.size()) throw std::invalid_argument("not a number: " + text);
  return static_cast<std::uint32_t>(v);
}

}  // namespace tervalin::testing_support
