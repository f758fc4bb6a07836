// A host that ends its process while its threads are inside the DLL: 8
// threads made by CreateThread call USER_MOD (task 2 with both logs on)
// without pause, and the main thread returns from main after a while, so
// the process ends with the calls, the DLL's background writers and its
// writes in progress. The end of the process must never hang (the system
// ends the other threads wherever they are, perhaps holding a lock, and
// then runs the DLL's shut-down under the loader's lock).
//   exit_with_threads DLL [MILLISECONDS]
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "hostlib/host_library.h"

namespace {

const tervalin::host::HostLibrary* g_lib = nullptr;
std::atomic<int> g_started{0};

DWORD WINAPI caller(LPVOID) {
  tervalin::host::HostCall c;
  const double props[21] = {0.01, 0.25, 0.08, 1.2, 0.9, 1.1, 1.7, 2.2, 1.4, 1.6, 5.0,
                            0.1,  2.0,  1.3,  0.2, 0.5, 0.0, 0.8, 0.0, 0.0, 4.0};
  for (int i = 0; i < 21; ++i) c.Props[i] = props[i];
  const double sig[6] = {-80, -120, -80, 0, 0, 0};
  for (int i = 0; i < 6; ++i) c.Sig0[i] = sig[i];
  c.iPos1 = 2;
  c.iTask = 1;
  c.call(*g_lib);
  c.iTask = 3;
  c.call(*g_lib);
  c.iTask = 2;
  c.dStrain[1] = -2e-4;
  g_started.fetch_add(1);
  for (;;) c.call(*g_lib);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: exit_with_threads DLL [MILLISECONDS]\n");
    return 2;
  }
  static const tervalin::host::HostLibrary lib(argv[1]);
  g_lib = &lib;
  const int ms = argc > 2 ? std::atoi(argv[2]) : 100;
  for (int t = 0; t < 8; ++t) {
    const HANDLE h = CreateThread(nullptr, 0, caller, nullptr, 0, nullptr);
    if (h == nullptr) return 3;
    CloseHandle(h);
  }
  while (g_started.load() < 8) Sleep(1);
  Sleep(static_cast<DWORD>(ms));
  std::printf("exiting with 8 threads calling\n");
  std::fflush(stdout);
  return 0;
}
