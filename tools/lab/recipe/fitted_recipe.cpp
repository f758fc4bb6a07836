// The fitted recipe as an edit of the recipe's own text: the fitted values
// replace the old ones where they stand, so the recipe keeps its comments,
// its order and its layout, and reads as the engineer wrote it.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lab/recipe/fit_table.h"
#include "lab/recipe/toml_reader.h"

namespace tervalin::lab {

namespace {

namespace fs = std::filesystem;

// The shortest text that reads back to the same double.
std::string number_text(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  // A whole value reads back as a TOML integer, which a recipe takes as
  // the same number.
  return std::string(buf, r.ptr);
}

std::string basic_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The byte offset in `line` of the 1-based column, the parser counting
// columns in code points.
std::size_t byte_at(const std::string& line, std::size_t column) {
  std::size_t at = 0;
  for (std::size_t col = 1; col < column && at < line.size(); ++col) {
    ++at;
    while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

struct Edit {
  std::size_t line = 0;            // 1-based
  std::size_t begin = 0, end = 0;  // columns, 1-based, end exclusive
  std::string text;
};

class RecipeText {
 public:
  explicit RecipeText(const std::string& text) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines_.push_back(l);
  }

  // Replaces a value where it stands; false when the value spans lines.
  bool replace(const toml::node& n, std::string text) {
    const auto& src = n.source();
    if (src.begin.line == 0 || src.begin.line != src.end.line) return false;
    edits_.push_back({src.begin.line, src.begin.column, src.end.column, std::move(text)});
    return true;
  }
  void insert_after(std::size_t line, std::string text) { inserts_.emplace_back(line, text); }
  void drop(std::size_t line) { dropped_.push_back(line); }

  // The [fit] tables, their headers ("[fit]", "[fit.…]", "[[fit.…]]") to the
  // next header of another table, and the comment lines right above them.
  void drop_fit_tables() {
    auto header = [&](std::size_t i) {
      const std::string& l = lines_[i];
      const auto at = l.find_first_not_of(" \t");
      return at != std::string::npos && l[at] == '[';
    };
    auto fit_header = [&](std::size_t i) {
      std::string l = lines_[i];
      l.erase(std::remove_if(l.begin(), l.end(), [](char c) { return c == ' ' || c == '\t'; }),
              l.end());
      l.erase(0, l.find_first_not_of('['));
      return header(i) && (l.rfind("fit]", 0) == 0 || l.rfind("fit.", 0) == 0);
    };
    bool in_fit = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (header(i)) {
        in_fit = fit_header(i);
        if (in_fit)
          for (std::size_t k = i; k > 0 && is_comment(k - 1); --k) drop(k);
      }
      if (in_fit) drop(i + 1);
    }
  }

  std::string text() {
    std::sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) {
      return a.line != b.line ? a.line > b.line : a.begin > b.begin;
    });
    for (const Edit& e : edits_) {
      std::string& l = lines_.at(e.line - 1);
      const std::size_t b = byte_at(l, e.begin), end = byte_at(l, e.end);
      l.replace(b, end - b, e.text);
    }
    std::ostringstream out;
    for (std::size_t i = 0; i <= lines_.size(); ++i) {
      if (i > 0 && std::find(dropped_.begin(), dropped_.end(), i) == dropped_.end())
        out << lines_[i - 1] << "\n";
      for (const auto& [after, text] : inserts_)
        if (after == i) out << text << "\n";
    }
    return out.str();
  }

 private:
  bool is_comment(std::size_t i) const {
    const auto at = lines_[i].find_first_not_of(" \t");
    return at != std::string::npos && lines_[i][at] == '#';
  }

  std::vector<std::string> lines_;
  std::vector<Edit> edits_;
  std::vector<std::pair<std::size_t, std::string>> inserts_;
  std::vector<std::size_t> dropped_;
};

// A path of the recipe (relative to its folder) as seen from the folder of
// the fitted recipe.
std::optional<std::string> rebased(const toml::node* n, const fs::path& from, const fs::path& to) {
  if (!n || !n->is_string()) return std::nullopt;
  const fs::path p(*n->value<std::string>());
  if (p.is_absolute()) return std::nullopt;
  const fs::path target = fs::absolute(from / p).lexically_normal();
  const fs::path rel = target.lexically_relative(fs::absolute(to).lexically_normal());
  return (rel.empty() ? target : rel).generic_string();
}

}  // namespace

std::string fitted_recipe_text(const std::string& recipe_file,
                               const std::vector<std::pair<std::string, double>>& values,
                               const std::string& output_dir) {
  std::ifstream in(recipe_file, std::ios::binary);
  if (!in) throw RecipeError(recipe_file + ": cannot read the recipe file");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string original = ss.str();
  toml::table root;
  try {
    root = toml::parse(original, recipe_file);
  } catch (const toml::parse_error& e) {
    throw RecipeError(recipe_file + ": not valid TOML: " + std::string(e.description()));
  }
  RecipeText text(original);
  bool in_place = true;
  const fs::path from = fs::absolute(recipe_file).parent_path();
  const std::string title = root["title"].value_or(fs::path(recipe_file).stem().string());
  if (const toml::node* t = root.get("title"))
    in_place = text.replace(*t, basic_string(title + " (fitted)")) && in_place;
  else
    text.insert_after(0, "title = " + basic_string(title + " (fitted)"));
  toml::table* params = root["parameters"].as_table();
  for (const auto& [name, value] : values) {
    if (const toml::node* n = params ? params->get(name) : nullptr)
      in_place = text.replace(*n, number_text(value)) && in_place;
    else if (params)
      text.insert_after(params->source().begin.line, name + " = " + number_text(value));
  }
  auto rebase = [&](const toml::node* n) {
    if (const auto p = rebased(n, from, output_dir))
      in_place = text.replace(*n, basic_string(*p)) && in_place;
  };
  rebase(root.get("library"));
  if (const toml::array* tests = root["test"].as_array())
    for (const auto& t : *tests) {
      const toml::node* m = t.as_table() ? t.as_table()->get("measured") : nullptr;
      if (const toml::table* one = m ? m->as_table() : nullptr) rebase(one->get("file"));
      if (const toml::array* many = m ? m->as_array() : nullptr)
        for (const auto& e : *many)
          if (const toml::table* one = e.as_table()) rebase(one->get("file"));
    }
  text.drop_fit_tables();
  std::string edited = text.text();

  // The edit must read back as the recipe it means; a layout it cannot
  // edit in place (a value over several lines, a [fit] given inline) is
  // written afresh by the parser's own writer, without the comments.
  bool reads_back = in_place;
  if (reads_back) {
    try {
      const toml::table check = toml::parse(edited, recipe_file);
      reads_back = !check.contains("fit");
      const toml::table* p = check["parameters"].as_table();
      for (const auto& [name, value] : values)
        reads_back = reads_back && p && p->get(name) && p->get(name)->value<double>() == value;
    } catch (const toml::parse_error&) {
      reads_back = false;
    }
  }
  if (!reads_back) {
    root.insert_or_assign("title", title + " (fitted)");
    if (params)
      for (const auto& [name, value] : values) params->insert_or_assign(name, value);
    root.erase("fit");
    std::ostringstream out;
    out << root << "\n";
    edited = out.str();
  }
  std::ostringstream out;
  out << "# The recipe " << recipe_file << "\n"
      << "# with the values fitted by tervalin-lab fit (its [fit] table left out):\n"
      << "#";
  for (const auto& [name, value] : values) out << " " << name << " = " << number_text(value);
  out << "\n# Run it with: tervalin-lab run fitted.toml\n\n" << edited;
  return out.str();
}

}  // namespace tervalin::lab
