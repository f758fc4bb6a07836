// Fuzz target: the seven catalogue exports of the shared library with
// arbitrary model numbers, indices and model-name buffer lengths.
//
// Input: a sequence of 17-byte records (u8 selector, i32 model, i32 index,
// i64 length). The selector picks the export and whether the model number
// and index are the raw values or values near the tables' ranges.
//
// Every buffer is its own heap block of exactly the length the export may
// write (255 characters, or the model-name length the call passes; nothing
// for a length of zero or below), so AddressSanitizer reports any write
// beyond it. The results are checked for their layout: counted text (a
// length byte, the text without trailing blanks, blanks up to the end) or
// plain text (blank-padded), the fall-back texts for a wrong model number
// or index, and the counts.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "input_reader.h"
#include "process_stops.h"
#include "tervalin/host_interface.h"

namespace tervalin::fuzz {
namespace {

constexpr std::int64_t kNameBuffer = 255;
// Longest model-name buffer allocated; a longer length cannot be backed by a
// host's buffer here and is not passed.
constexpr std::int64_t kLongestModelNameBuffer = 1 << 16;
constexpr char kUnwritten = '\x7f';

struct Buffer {
  explicit Buffer(std::int64_t n)
      : size(n > 0 ? static_cast<std::size_t>(n) : 0), data(new char[size == 0 ? 1 : size]) {
    std::memset(data.get(), kUnwritten, size);
  }
  // A zero-length block: any write to it is a heap-buffer-overflow.
  char* get() { return size == 0 ? zero_length.get() : data.get(); }
  std::size_t size;
  std::unique_ptr<char[]> data;
  std::unique_ptr<char[]> zero_length{new char[0]};
};

// The counted layout of `text` in a buffer of `length` characters. A buffer
// too short for the whole text holds its first length - 1 characters, and
// the length byte counts what the buffer holds, so that a host reading that
// many characters stays inside its buffer.
std::string counted(std::string_view text, std::size_t length) {
  std::string out(length, ' ');
  if (length == 0) return out;
  const std::size_t n = text.size() < length - 1 ? text.size() : length - 1;
  out[0] = static_cast<char>(n);
  for (std::size_t i = 0; i < n; ++i) out[i + 1] = text[i];
  return out;
}

std::string plain(std::string_view text, std::size_t length) {
  std::string out(length, ' ');
  for (std::size_t i = 0; i < text.size() && i < length; ++i) out[i] = text[i];
  return out;
}

void require(bool condition, const char* what) {
  if (!condition) fail(what);
}

// A table entry in counted layout: 1 to 254 characters of visible text, no
// trailing blank, blanks after it.
void require_counted_entry(const Buffer& b, const char* what) {
  const auto n = static_cast<unsigned char>(b.data[0]);
  require(n >= 1 && n < b.size, what);
  for (std::size_t i = 1; i <= n; ++i) require(b.data[i] > ' ' && b.data[i] < '\x7f', what);
  for (std::size_t i = n + 1; i < b.size; ++i) require(b.data[i] == ' ', what);
}

void require_plain_entry(const Buffer& b, const char* what) {
  std::size_t n = 0;
  while (n < b.size && b.data[n] != ' ') {
    require(b.data[n] > ' ' && b.data[n] < '\x7f', what);
    ++n;
  }
  require(n >= 1, what);
  for (std::size_t i = n; i < b.size; ++i) require(b.data[i] == ' ', what);
}

bool equals(const Buffer& b, const std::string& expected) {
  return expected.size() == b.size && std::memcmp(b.data.get(), expected.data(), b.size) == 0;
}

void run_record(InputReader& in) {
  const auto selector = in.take<std::uint8_t>();
  const auto raw_model = in.take<std::int32_t>();
  const auto raw_index = in.take<std::int32_t>();
  const auto raw_length = in.take<std::int64_t>();
  std::int32_t model = (selector & 0x08) ? raw_model : 1 + (raw_model & 1) * (raw_model % 3);
  std::int32_t index = (selector & 0x10) ? raw_index : raw_index % 25;
  std::int64_t length = (selector & 0x20) ? raw_length : raw_length % 300;
  const std::int32_t model_in = model, index_in = index;

  LibraryCall guard;
  switch (selector % 7) {
    case 0: {
      std::int32_t n = -1;
      GETMODELCOUNT(&n);
      require(n == 1, "GETMODELCOUNT returned other than 1");
      break;
    }
    case 1: {
      if (length > kLongestModelNameBuffer) return;
      Buffer b(length);
      GETMODELNAME(&model, b.get(), length);
      const std::string expected = counted(model_in == 1 ? "TERVALIN" : "not in DLL", b.size);
      require(equals(b, expected), "GETMODELNAME wrote other than the counted name");
      break;
    }
    case 2: {
      std::int32_t n = -1;
      GETPARAMCOUNT(&model, &n);
      require(n == (model_in == 1 ? 21 : 0), "GETPARAMCOUNT returned a wrong count");
      break;
    }
    case 3:
    case 4: {
      Buffer b(kNameBuffer);
      if (selector % 7 == 3)
        GETPARAMNAME(&model, &index, b.get());
      else
        GETPARAMUNIT(&model, &index, b.get());
      if (model_in != 1)
        require(equals(b, counted("N/A", b.size)), "wrong model: not \"N/A\"");
      else if (index_in < 1 || index_in > 21)
        require(equals(b, counted("???", b.size)), "wrong index: not \"???\"");
      else
        require_counted_entry(b, "a parameter name or unit not in counted layout");
      break;
    }
    case 5: {
      std::int32_t n = -1;
      GETSTATEVARCOUNT(&model, &n);
      require(n == (model_in == 1 ? 17 : 0), "GETSTATEVARCOUNT returned a wrong count");
      break;
    }
    default: {
      Buffer b(kNameBuffer);
      GETSTATEVARNAME(&model, &index, b.get());
      if (model_in != 1 || index_in < 1 || index_in > 17)
        require(equals(b, plain("N/A", b.size)), "wrong model or index: not plain \"N/A\"");
      else
        require_plain_entry(b, "a state-variable name not in plain layout");
      break;
    }
  }
  require(model == model_in && index == index_in, "a catalogue export changed its inputs");
}

}  // namespace
}  // namespace tervalin::fuzz

namespace {
// Whether the working folder held a log folder before the first call.
bool g_log_folder_before = false;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code ec;
  g_log_folder_before = std::filesystem::exists("PlaxisUdsmOutput", ec);
  tervalin::fuzz::install_stop_guards();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tervalin::fuzz::InputReader in(data, size);
  for (int i = 0; i < 64 && !in.exhausted(); ++i) tervalin::fuzz::run_record(in);
  // The catalogue never touches the logs.
  std::error_code ec;
  if (!g_log_folder_before && std::filesystem::exists("PlaxisUdsmOutput", ec))
    tervalin::fuzz::fail("a catalogue export created the log folder");
  return 0;
}
