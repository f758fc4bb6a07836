#pragma once
// The operating-system side of the two log files: opening a regular file
// without waiting, a lock that other processes writing the same file
// respect, appends that leave the file holding whole lines only, and moving
// a file aside. Every function is noexcept, allocates nothing and takes its
// paths as zero-terminated text in the caller's fixed buffers.
//
// On Windows the files are written through their Win32 handles, not through
// the C runtime: its per-descriptor lock could be held, at the end of the
// process, by a thread that the system ended in the middle of a write, and a
// write at the library's unloading would then wait for ever. Lines end with
// CR LF there, as text files do.
#include <cstddef>
#include <cstdint>

namespace tervalin::logio {

#if defined(_WIN32)
using NativeFile = void*;  // a HANDLE
#else
using NativeFile = int;  // a descriptor
#endif
extern const NativeFile kNoFile;

// Longest path of a log file, with its terminating zero.
inline constexpr std::size_t kMaxPath = 4096 + 64;

// The folder of the two logs, with its trailing separator, into `out`. On
// Windows it is the host's fixed folder "F:\PlaxisUdsmOutput\"; a system
// without drive letters gets a folder of the same name in the current
// working directory. False when it does not fit.
bool log_folder(char (&out)[kMaxPath]) noexcept;

// Creates the folder (its parent must exist); an existing one is fine.
void make_folder(const char* folder) noexcept;

// Opens a file for appending, creating it when missing (and emptying it when
// `truncate`). Only a regular file is accepted: a FIFO, a device or a folder
// at the path gives kNoFile, and the open never waits for a reader.
NativeFile open_append(const char* path, bool truncate) noexcept;
void close_file(NativeFile f) noexcept;

// The lock between processes (and between the open files of one process)
// on a file. `wait` false tries for about two seconds at most, for the end
// of the process. False when the lock was not taken.
bool lock_file(NativeFile f, bool wait) noexcept;
void unlock_file(NativeFile f) noexcept;

// The file's size in bytes; false when it cannot be read.
bool file_size(NativeFile f, std::uint64_t& size) noexcept;

// True when `f` is the file that `path` names now (another process may have
// moved it aside since it was opened).
bool is_file_at(NativeFile f, const char* path) noexcept;

// Cuts the file to `size` bytes.
bool truncate_file(NativeFile f, std::uint64_t size) noexcept;

// Reads up to n bytes at `offset`; returns the number read.
std::size_t read_at(NativeFile f, std::uint64_t offset, char* out, std::size_t n) noexcept;

// A stretch of text.
struct TextSpan {
  const char* text;
  std::size_t len;
};

// Appends the texts, in order, at the file's end, in as few writes as it
// can (a line end becomes CR LF on Windows). Returns the bytes of the file
// that the text took, and sets `ok` false when a write failed part-way (a
// full disk, a size limit).
std::uint64_t append_texts(NativeFile f, const TextSpan* spans, std::size_t count,
                           bool& ok) noexcept;

// Moves `from` to `to`, replacing `to`.
bool move_file(const char* from, const char* to) noexcept;

// Removes a file.
void remove_file(const char* path) noexcept;

// This process's number.
std::uint32_t process_id() noexcept;

// Sleeps about a millisecond.
void pause_briefly() noexcept;

}  // namespace tervalin::logio
