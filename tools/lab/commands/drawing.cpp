/*
 * Turns a figure request into a gnuplot script on disk and runs gnuplot on it, and builds the one
 * line that identifies a library file. draw_series only supplies its script to draw_with, which
 * holds the common path: write, look for gnuplot, run, and hand back trouble as text instead of an
 * exception. The library line simply leaves out a size, time or hash that cannot be read.
 */
#include "lab/commands/drawing.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "lab/foundation/markup.h"
#include "lab/present/gnuplot.h"

namespace tervalin::lab {

namespace fs = std::filesystem;

std::string draw_with(const std::string& output, const std::function<std::string()>& script) {
  try {
    {
      // The inner scope closes the stream, so the whole script is on disk before gnuplot opens it.
      std::ofstream gp(output + ".gp");
      gp << script();
    }
    // Without gnuplot the script stays, so that `plot` or gnuplot itself can
    // draw it later; the run says why once, at its end.
    if (gnuplot_program().empty()) return "no gnuplot";
    return run_gnuplot(output + ".gp");
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string draw_series(const SeriesRequest& request) {
  return draw_with(request.output, [&] { return series_script(request); });
}

std::string library_build(const LibraryModel& model) {
  std::ostringstream s;
  s << model.path() << " (" << render_markup(model.catalogue().model_name);
  std::error_code ec;
  const auto size = fs::file_size(model.path(), ec);
  if (!ec) s << ", " << size << " bytes";
  const auto when = fs::last_write_time(model.path(), ec);
  if (!ec) {
    const auto sys = std::chrono::file_clock::to_sys(when);
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
    if (const std::tm* tm = std::gmtime(&t))
      s << ", built " << std::put_time(tm, "%Y-%m-%d %H:%M:%S UTC");
  }
  std::ifstream in(model.path(), std::ios::binary);
  if (in) {
    std::uint64_t h = 14695981039346656037ull;
    char buf[65536];
    // The last chunk is usually short: read then fails but gcount is still positive. A file of
    // 70000 bytes is hashed as 65536 and then 4464.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i) {
        // Through unsigned char, because a negative char would be sign-extended and flip the upper
        // bits of h as well.
        h ^= static_cast<unsigned char>(buf[i]);
        h *= 1099511628211ull;
      }
      if (!in) break;
    }
    s << ", FNV-1a " << std::hex << std::setw(16) << std::setfill('0') << h;
  }
  s << ")";
  return s.str();
}

}  // namespace tervalin::lab
