// The per-thread buffer of the error log at its edges: calls whose records
// fill the buffer to within a few bytes of its capacity, to the byte, and a
// few bytes past it (where the call's lines start to go to the file in
// pieces while it runs), with the ring empty and with finished calls in it
// that make the call's records wrap around its end. Every line must reach
// the file once, whole and in order: the file is compared line for line.
//
// The calls are made through FileTrace in the test program itself (the
// core linked in), each case in a fresh process, in a folder of its own.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "abi/fresh_process.h"
#include "diagnostics/log_files.h"

namespace tervalin::testing_support {
namespace {

using Lines = std::vector<std::string>;

// A record of a text line takes 4 bytes of head and the text.
constexpr std::size_t kRecordHead = 4;
constexpr std::size_t kCapacity = kThreadBufferBytes;

// Lines of text whose records take `bytes` bytes in all, each line naming
// its call and its place; `bytes` >= 16.
Lines lines_of_bytes(int call, std::size_t bytes) {
  Lines out;
  std::size_t left = bytes;
  int k = 0;
  while (left > 0) {
    // Records of about 700 bytes; the last one takes the rest (at least 12).
    std::size_t record = left <= 1000 ? left : (left - 700 < 12 ? left - 12 : 700);
    std::string line = " call " + std::to_string(call) + " line " + std::to_string(k++) + " ";
    line.resize(record - kRecordHead, 'x');
    left -= record;
    out.push_back(line);
  }
  return out;
}

// One call of the error log: its lines, then its end.
void write_call(const Lines& lines) {
  FileTrace trace;
  trace.ensure_error_log_open();
  for (const std::string& l : lines) trace.write_line(LogUnit::Error, l);
}

struct EdgeCase {
  const char* name;
  std::size_t lead;    // bytes of records of finished calls before the call
  std::ptrdiff_t off;  // the call's records: the capacity and this many bytes
};

void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class BufferEdges : public FreshProcessTest, public ::testing::WithParamInterface<EdgeCase> {};

// The lines the file must hold: the header, the lead calls', the call's.
Lines expected_lines(const EdgeCase& c) {
  Lines all{" ERROR DBG"};
  if (c.lead > 0)
    for (const std::string& l : lines_of_bytes(1, c.lead)) all.push_back(l);
  const std::size_t bytes =
      static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kCapacity) + c.off);
  for (const std::string& l : lines_of_bytes(2, bytes)) all.push_back(l);
  // A call after it, to see that the buffer goes on from there.
  for (const std::string& l : lines_of_bytes(3, 5000)) all.push_back(l);
  return all;
}

TEST_P(BufferEdges, EveryLineReachesTheFileOnceWholeAndInOrder) {
  const EdgeCase c = GetParam();
  EXPECT_EXIT(run_in_folder(folder_, true,
                            [&] {
                              if (c.lead > 0) write_call(lines_of_bytes(1, c.lead));
                              const std::size_t bytes = static_cast<std::size_t>(
                                  static_cast<std::ptrdiff_t>(kCapacity) + c.off);
                              write_call(lines_of_bytes(2, bytes));
                              write_call(lines_of_bytes(3, 5000));
                            }),
              ::testing::ExitedWithCode(0), "");
  const auto got = read_lines(error_log(folder_));
  ASSERT_TRUE(got.has_value());
  const Lines want = expected_lines(c);
  ASSERT_EQ(got->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ((*got)[i], want[i]) << "line " << i + 1;
}

// Around the capacity, and across the wrap-around: a lead of finished calls
// leaves the ring's next byte that far from its start, so the call's records
// wrap around its end (the writer may write the lead out before or after:
// the lines are the same either way).
constexpr std::size_t kWrap = kCapacity / 2 + 3;
INSTANTIATE_TEST_SUITE_P(
    Sizes, BufferEdges,
    ::testing::Values(EdgeCase{"five_short", 0, -5}, EdgeCase{"one_short", 0, -1},
                      EdgeCase{"to_the_byte", 0, 0}, EdgeCase{"one_over", 0, 1},
                      EdgeCase{"twelve_over", 0, 12}, EdgeCase{"twice_and_three", 0, 3 + 65536},
                      EdgeCase{"wrapped_one_short", kWrap, -1},
                      EdgeCase{"wrapped_to_the_byte", kWrap, 0},
                      EdgeCase{"wrapped_one_over", kWrap, 1},
                      EdgeCase{"lead_fills_all_but_the_call", kCapacity - 16, 0},
                      EdgeCase{"lead_to_the_byte_then_short", kCapacity, -4096}),
    [](const ::testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

// A run of calls each of which fills the ring to the byte, one after the
// other: the hand-over from one full ring to the next loses nothing.
TEST_F(BufferEdges, CallsThatEachFillTheRingToTheByte) {
  EXPECT_EXIT(run_in_folder(folder_, true,
                            [] {
                              for (int k = 0; k < 6; ++k)
                                write_call(lines_of_bytes(10 + k, kCapacity));
                            }),
              ::testing::ExitedWithCode(0), "");
  Lines want{" ERROR DBG"};
  for (int k = 0; k < 6; ++k)
    for (const std::string& l : lines_of_bytes(10 + k, kCapacity)) want.push_back(l);
  const auto got = read_lines(error_log(folder_));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, want);
}

}  // namespace
}  // namespace tervalin::testing_support
