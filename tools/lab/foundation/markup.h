#pragma once
// The host's display markup of catalogue names and units: "@k#" is a Greek
// letter (here kappa), "_0#" a subscript, "^2#" a superscript, each group
// closed by "#".
#include <string>
#include <string_view>

namespace tervalin::lab {

// The text as the host displays it, in UTF-8: Greek letters as Greek
// letters, sub- and superscripts of digits and signs as Unicode sub- and
// superscript characters, other groups written as "_c" or "_{xy}".
// "@a#_0#" gives "α₀", "F/L^2#" gives "F/L²", "M_c#" gives "M_c".
std::string render_markup(std::string_view text);

// An ASCII form of the same text for column headers: Greek letters by their
// names, groups as "_x" and "^2". "@a#_0#" gives "alpha_0", "@g#" "gamma".
std::string ascii_markup(std::string_view text);

}  // namespace tervalin::lab
