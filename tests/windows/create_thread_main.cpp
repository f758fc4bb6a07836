// The GoogleTest main of the Windows test programs that go through the DLL.
// With TERVALIN_TEST_THREAD set, the tests run on a thread made by
// CreateThread, which starts with Windows's own floating-point state (x87
// precision at 53 bits, control word 0x27F), as a host's worker threads do;
// without it on the main thread, which under Wine starts at 64 bits
// (0x37F). It replaces gtest_main's main in these programs: an object of the
// program that defines main keeps the linker from taking gtest_main's.
#if defined(_WIN32)
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Run {
  int result = 1;
};

DWORD WINAPI run_tests(LPVOID p) {
  static_cast<Run*>(p)->result = RUN_ALL_TESTS();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* on_thread = std::getenv("TERVALIN_TEST_THREAD");
  if (on_thread == nullptr || *on_thread == '\0') return RUN_ALL_TESTS();
  Run run;
  HANDLE h = CreateThread(nullptr, 0, run_tests, &run, 0, nullptr);
  if (h == nullptr) {
    std::fprintf(stderr, "CreateThread failed: %lu\n", GetLastError());
    return 1;
  }
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  return run.result;
}
#endif
