#include "lab/foundation/markup.h"

#include <array>
#include <cctype>
#include <utility>

namespace tervalin::lab {

namespace {

// The host draws "@x#" in its symbol font, which maps Latin letters to Greek
// ones by this table (a alpha, b beta, c chi, ... z zeta).
struct GreekLetter {
  char latin;
  const char* lower;
  const char* upper;
  const char* name;
};

constexpr std::array<GreekLetter, 26> kGreek{{
    {'a', "α", "Α", "alpha"}, {'b', "β", "Β", "beta"},    {'c', "χ", "Χ", "chi"},
    {'d', "δ", "Δ", "delta"}, {'e', "ε", "Ε", "epsilon"}, {'f', "φ", "Φ", "phi"},
    {'g', "γ", "Γ", "gamma"}, {'h', "η", "Η", "eta"},     {'i', "ι", "Ι", "iota"},
    {'j', "ϕ", "ϑ", "phi"},   {'k', "κ", "Κ", "kappa"},   {'l', "λ", "Λ", "lambda"},
    {'m', "μ", "Μ", "mu"},    {'n', "ν", "Ν", "nu"},      {'o', "ο", "Ο", "omicron"},
    {'p', "π", "Π", "pi"},    {'q', "θ", "Θ", "theta"},   {'r', "ρ", "Ρ", "rho"},
    {'s', "σ", "Σ", "sigma"}, {'t', "τ", "Τ", "tau"},     {'u', "υ", "Υ", "upsilon"},
    {'v', "ϖ", "ς", "omega"}, {'w', "ω", "Ω", "omega"},   {'x', "ξ", "Ξ", "xi"},
    {'y', "ψ", "Ψ", "psi"},   {'z', "ζ", "Ζ", "zeta"},
}};

const GreekLetter* greek(char c) {
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& g : kGreek)
    if (g.latin == lower) return &g;
  return nullptr;
}

// Unicode sub- and superscript forms of digits and signs. Letters keep the
// "_c" form: Unicode has subscripts for only some letters, and a name that
// mixed both forms ("Mₑ" beside "M_c") would read worse than either.
const char* subscript_of(char c) {
  switch (c) {
    case '0':
      return "₀";
    case '1':
      return "₁";
    case '2':
      return "₂";
    case '3':
      return "₃";
    case '4':
      return "₄";
    case '5':
      return "₅";
    case '6':
      return "₆";
    case '7':
      return "₇";
    case '8':
      return "₈";
    case '9':
      return "₉";
    case '+':
      return "₊";
    case '-':
      return "₋";
    case '=':
      return "₌";
    case '(':
      return "₍";
    case ')':
      return "₎";
    default:
      return nullptr;
  }
}

const char* superscript_of(char c) {
  switch (c) {
    case '0':
      return "⁰";
    case '1':
      return "¹";
    case '2':
      return "²";
    case '3':
      return "³";
    case '4':
      return "⁴";
    case '5':
      return "⁵";
    case '6':
      return "⁶";
    case '7':
      return "⁷";
    case '8':
      return "⁸";
    case '9':
      return "⁹";
    case '+':
      return "⁺";
    case '-':
      return "⁻";
    case '=':
      return "⁼";
    case '(':
      return "⁽";
    case ')':
      return "⁾";
    default:
      return nullptr;
  }
}

// One script group rendered: Unicode forms when every character has one,
// otherwise the marker kept ("_c", "^{ab}") so nothing is lost.
std::string render_group(std::string_view group, char marker, bool unicode) {
  if (unicode) {
    std::string out;
    bool all = !group.empty();
    for (char c : group) {
      const char* u = marker == '_' ? subscript_of(c) : superscript_of(c);
      if (!u) {
        all = false;
        break;
      }
      out += u;
    }
    if (all) return out;
  }
  std::string out;
  out.push_back(marker);
  const bool braces = group.size() != 1;
  if (braces) out.push_back('{');
  out.append(group.data(), group.size());
  if (braces) out.push_back('}');
  return out;
}

std::string render(std::string_view text, bool unicode) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '@' && text.find('#', i + 1) != std::string_view::npos) {
      // "@" + letter(s) + "#": each letter inside becomes its Greek letter.
      const std::size_t close = text.find('#', i + 1);
      for (std::size_t k = i + 1; k < close; ++k) {
        const GreekLetter* g = greek(text[k]);
        if (!g) {
          out += text[k];
        } else if (unicode) {
          out += std::isupper(static_cast<unsigned char>(text[k])) ? g->upper : g->lower;
        } else {
          out += g->name;
        }
      }
      i = close + 1;
    } else if (c == '_' || c == '^') {
      // A group runs to its closing "#", or to the end of the text.
      std::size_t close = text.find('#', i + 1);
      if (close == std::string_view::npos) close = text.size();
      const std::string inner = render(text.substr(i + 1, close - i - 1), unicode);
      out += render_group(inner, c, unicode);
      i = close == text.size() ? close : close + 1;
    } else if (c == '#') {
      // A stray closing mark belongs to the markup, not to the text.
      ++i;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string render_markup(std::string_view text) { return render(text, true); }

std::string ascii_markup(std::string_view text) {
  // Single-character groups read "_x"; longer ones lose their braces, which
  // a column name does not need.
  std::string s = render(text, false);
  std::string out;
  for (char c : s)
    if (c != '{' && c != '}') out += c;
  return out;
}

}  // namespace tervalin::lab
