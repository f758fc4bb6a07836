#pragma once
// The model catalogue the host reads before a calculation: model, parameter
// and state-variable names, and parameter units. Fixed tables; nothing is
// kept between calls.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "material/parameters.h"
#include "material/state_vector.h"
#include "tervalin/host_interface.h"

namespace tervalin {

// Length of the parameter-name, parameter-unit and state-variable-name
// buffers the host passes.
inline constexpr std::size_t kCatalogueBufferLength = TERVALIN_NAME_BUFFER_LENGTH;

inline constexpr std::int32_t kModelCount = 1;
inline constexpr std::string_view kModelName = "TERVALIN";

// Writes counted text into a buffer of `length` bytes: a byte holding the
// length of the text without trailing blanks, the text, then blanks to the
// end of the buffer. Exactly `length` bytes are written; a zero or negative
// length writes nothing. When the buffer is too short for the whole text the
// text is cut, and the length byte counts the characters actually present.
void write_counted_text(std::string_view text, char* buffer, std::int64_t length) noexcept;

// Writes plain text into a buffer of `length` bytes: the text, blank-padded,
// no length byte. A text longer than the buffer is cut.
void write_plain_text(std::string_view text, char* buffer, std::int64_t length) noexcept;

// The texts the exports hand back, fall-backs included.
std::string_view model_name_text(std::int32_t iModel) noexcept;
std::int32_t param_count(std::int32_t iModel) noexcept;
std::string_view param_name_text(std::int32_t iModel, std::int32_t iParam) noexcept;
std::string_view param_unit_text(std::int32_t iModel, std::int32_t iParam) noexcept;
std::int32_t state_var_count(std::int32_t iModel) noexcept;
std::string_view state_var_name_text(std::int32_t iModel, std::int32_t iVar) noexcept;

}  // namespace tervalin
