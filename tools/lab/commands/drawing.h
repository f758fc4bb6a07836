#pragma once
// What run, compare and sweep share beyond the batch: drawing a series
// figure, and the line that identifies the library build that ran.
#include <functional>
#include <string>

#include "lab/drive/library_model.h"
#include "lab/present/series.h"

namespace tervalin::lab {

// Writes the script `script` makes to <output>.gp and runs gnuplot on it;
// returns what went wrong (its exception included), empty on success, and
// "no gnuplot" when there is no gnuplot to run (the script is written all
// the same).
std::string draw_with(const std::string& output, const std::function<std::string()>& script);

// Writes the series figure's script beside it and runs gnuplot on it;
// returns what went wrong, empty on success.
std::string draw_series(const SeriesRequest& request);

// The library build: its path, its model name, its size, its modification
// time (UTC) and a 64-bit FNV-1a hash of its bytes, which tells two builds
// apart where a path and a time do not.
std::string library_build(const LibraryModel& model);

}  // namespace tervalin::lab
