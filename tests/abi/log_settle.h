#pragma once
// The library writes the error log of finished calls from a background
// writer at least every 50 ms. A test that reads the log in the process that
// made the calls waits for it first: until the file has not changed for a
// while (many writer periods), or its lines satisfy a condition.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace tervalin::testing_support {

// Waits until the file's size has stayed the same for `quiet` (at most
// `limit` in all).
inline void wait_for_quiet_file(const std::filesystem::path& path,
                                std::chrono::milliseconds quiet = std::chrono::milliseconds(400),
                                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  auto size = [&] {
    std::error_code ec;
    const auto s = std::filesystem::file_size(path, ec);
    return ec ? static_cast<std::uintmax_t>(-1) : s;
  };
  auto last = size();
  auto since = clock::now();
  while (clock::now() - start < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto now = size();
    if (now != last) {
      last = now;
      since = clock::now();
    } else if (clock::now() - since >= quiet) {
      return;
    }
  }
}

// Waits until `done` holds for the file's text (at most `limit`); returns
// whether it did.
inline bool wait_for_file(const std::filesystem::path& path,
                          const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (done(text)) return true;
    if (std::chrono::steady_clock::now() - start >= limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tervalin::testing_support
