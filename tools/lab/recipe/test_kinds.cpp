/*
 * Turns one [[test]] table of a recipe into the ordered stages of a TestPlan. The table of kinds
 * at the end maps a kind name to its builder; a builder first refuses unknown keys, then reads its
 * values through the Reader, where a bad value ends the parse with a RecipeError. Stresses go
 * through rd.kpa on their way into a stage, so the recipe's unit must be set on the Reader
 * beforehand, while strains are kept as plain fractions. Stages are appended in running order, a
 * consolidation ahead of the shearing or cycling that follows it. Six-component arrays run xx, yy,
 * zz, xy, yz, zx throughout.
 */
#include <cmath>
#include <fstream>
#include <sstream>

#include "lab/recipe/keys.h"
#include "lab/recipe/toml_reader.h"

namespace tervalin::lab::recipe_detail {

namespace {

// Short names so that a control array reads as a row of six: {S, E, S, E, E, E} drives yy by
// strain, controls xx and zz by stress and the three shears by strain.
constexpr Control S = Control::Stress;
constexpr Control E = Control::Strain;

// The starting value of a stage's end stresses. NAN marks a component that was given no end
// stress, which a zero could not do, since zero is a stress a recipe may ask for.
Vec6 nan6() { return {NAN, NAN, NAN, NAN, NAN, NAN}; }

}  // namespace

// An absent stop table gives an empty list. `da_strain` is written only when `cyclic` is true, so
// callers that pass false may hand in a null pointer; a caller that passes true must give a real
// one.
std::vector<Stop> parse_stops(const Reader& rd, const toml::table& test, const std::string& where,
                              bool cyclic, std::optional<double>* da_strain) {
  std::vector<Stop> stops;
  const toml::table* t = rd.opt_table(test, where, "stop");
  if (!t) return stops;
  const std::string w = where + ".stop";
  for (auto&& [k, v] : *t) {
    const std::string key(k.str());
    // This limit goes to the caller through the pointer and not into the list of stops, so it is
    // picked out before the key is looked up as a measure.
    if (cyclic && key == "da_strain") {
      *da_strain = rd.positive(*t, w, "da_strain", std::nullopt);
      continue;
    }
    const std::optional<Measure> m = measure_of(key);
    if (!m)
      rd.fail(k.source(),
              "unknown key '" + w + "." + key +
                  "'; a stop names q, p, du, ru, eps_xx ... eps_zx or sigma_xx ... sigma_zx" +
                  (cyclic ? std::string(" or da_strain") : std::string()));
    double target = rd.number(v, w + "." + key);
    // Strains and ru are ratios and keep the number as written; the remaining kinds are stresses
    // and are converted. With 1000 kPa per unit, a stop at q = 0.2 is stored as 200, while ru =
    // 0.9 stays 0.9.
    const bool stress = m->kind != Measure::Kind::Strain && m->kind != Measure::Kind::Ru;
    if (stress) target = rd.kpa(target);
    if (m->kind == Measure::Kind::Strain) rd.check_strain(&v, w + "." + key, target);
    stops.push_back({*m, target});
  }
  return stops;
}

// Reads the key `measured` either as one table or as an array of tables, giving one overlay for
// each. An absent key or an empty array gives an empty list. The columns themselves are not read
// here.
std::vector<Overlay> parse_measured(const Reader& rd, const toml::table& test,
                                    const std::string& where) {
  std::vector<Overlay> out;
  const toml::node* n = test.get("measured");
  if (!n) return out;
  // Shared by both forms; `w` is the key path that errors show, with an index such as measured[0]
  // only for the array form.
  auto one = [&](const toml::node& m, const std::string& w) {
    const toml::table* t = m.as_table();
    if (!t) rd.fail(&m, "key '" + w + "' must be a table with file, x and y");
    rd.only_keys(*t, w, recipe_keys("[[test]] measured"));
    Overlay o;
    auto f = rd.opt_string(*t, w, "file");
    auto x = rd.opt_string(*t, w, "x");
    auto y = rd.opt_string(*t, w, "y");
    if (!f) rd.fail(t, "missing key '" + w + ".file'");
    if (!x) rd.fail(t, "missing key '" + w + ".x'");
    if (!y) rd.fail(t, "missing key '" + w + ".y'");
    // A relative name is anchored at the recipe's folder, not the working directory. Checking that
    // the file exists here reports a wrong name with its recipe line while the recipe is still
    // being read.
    o.file = rd.path_of(*f);
    if (!fs::exists(o.file)) rd.fail(t->get("file"), "key '" + w + ".file': no file " + o.file);
    o.x = *x;
    o.y = *y;
    o.label = rd.opt_string(*t, w, "label").value_or("measured");
    // What a measured column is multiplied by to read in the laboratory's
    // columns (0.01 for a strain in percent, 1e-3 for kPa against MPa).
    o.x_scale = rd.positive(*t, w, "x_scale", 1.0);
    // Both scales must be positive and default to 1, so an axis can be rescaled but not flipped.
    o.y_scale = rd.positive(*t, w, "y_scale", 1.0);
    out.push_back(o);
  };
  if (const toml::array* a = n->as_array()) {
    for (std::size_t i = 0; i < a->size(); ++i)
      one(*a->get(i), where + ".measured[" + std::to_string(i) + "]");
  } else {
    one(*n, where + ".measured");
  }
  return out;
}

// A drained consolidation stage to an isotropic or a K0 stress.
std::optional<Stage> parse_consolidation(const Reader& rd, const toml::table& test,
                                         const std::string& where) {
  const toml::table* t = rd.opt_table(test, where, "consolidation");
  if (!t) return std::nullopt;
  const std::string w = where + ".consolidation";
  rd.only_keys(*t, w, recipe_keys("[[test]] consolidation"));
  Stage st;
  st.name = "consolidation";
  // All six components are stress-controlled, but only the three normal ones get an end value
  // below; the shears keep NAN.
  st.control = {S, S, S, S, S, S};
  st.stress_end = nan6();
  st.steps = rd.count(*t, w, "steps", 50);
  const bool has_p = t->get("p"), has_v = t->get("sigma_v");
  // Equal flags mean that both keys are there or neither is, so this one test refuses both cases.
  if (has_p == has_v) rd.fail(t, "key '" + w + "' needs either p, or sigma_v with K0");
  if (has_p) {
    const double p = rd.positive(*t, w, "p", std::nullopt);
    // K0 is a known key of this table, so the key check lets it pass; beside p it would have no
    // effect, and is refused instead of being ignored.
    if (t->get("K0")) rd.fail(t->get("K0"), "key '" + w + ".K0' goes with sigma_v, not with p");
    st.stress_end[0] = st.stress_end[1] = st.stress_end[2] = rd.kpa(p);
  } else {
    const double v = rd.positive(*t, w, "sigma_v", std::nullopt);
    const double k0 = rd.positive(*t, w, "K0", std::nullopt);
    // yy is the vertical axis, and K0 gives the two lateral stresses from it: sigma_v = 100 with
    // K0 = 0.5 ends at xx = zz = 50 and yy = 100, before conversion to kPa.
    st.stress_end[0] = st.stress_end[2] = rd.kpa(k0 * v);
    st.stress_end[1] = rd.kpa(v);
  }
  return st;
}

namespace {

// The keys of the test's kind and those every test may hold: its own
// initial state and its consolidation history (read by the recipe).
void only_test_keys(const TestBuild& b, const std::string& kind) {
  std::vector<std::string> keys = recipe_keys("[[test]] " + kind);
  for (const std::string& k : recipe_keys("[[test]] every kind")) keys.push_back(k);
  b.rd.only_keys(b.t, b.where, keys);
}

// Makes one stage for each target, in the order given, with the same step count and stops for all
// of them. The plan's initial stress must be set before this runs, since the first stage is named
// by comparison with it.
void build_compression(TestBuild& b, bool oedometer) {
  auto& rd = b.rd;
  only_test_keys(b, oedometer ? "oedometer" : "isotropic");
  const int steps = rd.count(b.t, b.where, "steps", 50);
  const auto targets = rd.numbers(b.t, b.where, oedometer ? "sigma_v" : "p");
  const auto stops = parse_stops(rd, b.t, b.where, false, nullptr);
  bool unloaded = false;
  for (std::size_t k = 0; k < targets.size(); ++k) {
    if (!(targets[k] > 0.0))
      rd.fail(
          b.t.get(oedometer ? "sigma_v" : "p"),
          "key '" + b.where + (oedometer ? ".sigma_v" : ".p") + "' must hold positive stresses");
    Stage st;
    const Vec6& s0 = b.plan.initial_sig;
    // In kPa, as the initial stress is.
    const double target = rd.kpa(targets[k]);
    // The stress the stage starts from: the previous target or, for the first stage, the initial
    // yy stress (oedometer) or the initial mean stress (isotropic). It serves only to name the
    // stage.
    const double prev =
        k == 0 ? (oedometer ? s0[1] : (s0[0] + s0[1] + s0[2]) / 3.0) : rd.kpa(targets[k - 1]);
    // Stays true once set, so rises after the first fall are called reloading. From an initial 20,
    // targets 100, 200, 50, 100 read loading, loading, unloading, reloading. A target equal to the
    // one before is not a fall.
    if (target < prev) unloaded = true;
    // The name shows the target as the recipe wrote it, in the recipe's unit, although the stage
    // holds kPa.
    st.name = std::string(target < prev ? "unloading" : (unloaded ? "reloading" : "loading")) +
              " to " + (oedometer ? "sigma_v " : "p ") + number_text(targets[k]);
    st.steps = steps;
    st.stress_end = nan6();
    st.stops = stops;
    if (oedometer) {
      // Only the vertical stress is driven; the lateral and shear components are strain-controlled
      // and get no strain increment here, which is the confined condition of an oedometer.
      st.control = {E, S, E, E, E, E};
      st.stress_end[1] = target;
    } else {
      st.control = {S, S, S, S, S, S};
      st.stress_end[0] = st.stress_end[1] = st.stress_end[2] = target;
    }
    b.plan.stages.push_back(st);
  }
}

// Appends the optional consolidation and then one shearing stage driven by the axial strain
// eps_yy. Routes "drained" and "host" share the same control and differ in the drainage mark; any
// other route name falls to the constant-volume branch.
void build_triaxial(TestBuild& b, const std::string& route) {
  auto& rd = b.rd;
  only_test_keys(b, "triaxial");
  b.plan.du_reference = 0;
  const std::string dir =
      rd.choice(b.t, b.where, "direction", {"compression", "extension"}, "compression");
  // The recipe gives a positive size and `direction` gives the sign, compression being positive:
  // 0.1 in extension becomes -0.1.
  const double ea =
      rd.positive(b.t, b.where, "axial_strain", std::nullopt) * (dir == "compression" ? 1.0 : -1.0);
  rd.check_strain(b.t.get("axial_strain"), b.where + ".axial_strain", ea);
  if (auto c = parse_consolidation(rd, b.t, b.where)) b.plan.stages.push_back(*c);
  Stage st;
  st.name = "shearing";
  st.steps = rd.count(b.t, b.where, "steps", 200);
  st.stress_end = nan6();
  st.stops = parse_stops(rd, b.t, b.where, false, nullptr);
  if (route == "drained" || route == "host") {
    st.drainage = route == "host" ? Drainage::Host : Drainage::Drained;
    // The lateral stresses xx and zz are stress-controlled without an end value, and the axial
    // strain drives the stage.
    st.control = {S, E, S, E, E, E};
    st.strain_delta = {0, ea, 0, 0, 0, 0};
  } else {
    st.drainage = Drainage::Isochoric;
    st.control = {E, E, E, E, E, E};
    // Each lateral strain takes minus half the axial one so that the volume stays constant: ea =
    // 0.1 gives -0.05, 0.1, -0.05, which add up to zero.
    st.strain_delta = {-0.5 * ea, ea, -0.5 * ea, 0, 0, 0};
  }
  b.plan.stages.push_back(st);
}

// Shears in xy (component 3) after the optional consolidation. Unlike the triaxial strain, the
// shear strain carries its own sign, so a negative value shears the other way and only zero is
// refused.
void build_simple_shear(TestBuild& b, const std::string& route) {
  auto& rd = b.rd;
  only_test_keys(b, "simple_shear");
  b.plan.du_reference = 1;
  const double g = rd.req_number(b.t, b.where, "shear_strain");
  rd.check_strain(b.t.get("shear_strain"), b.where + ".shear_strain", g);
  if (g == 0.0)
    rd.fail(b.t.get("shear_strain"), "key '" + b.where + ".shear_strain' must not be zero");
  if (auto c = parse_consolidation(rd, b.t, b.where)) b.plan.stages.push_back(*c);
  Stage st;
  st.name = "shearing";
  st.steps = rd.count(b.t, b.where, "steps", 200);
  st.stress_end = nan6();
  st.stops = parse_stops(rd, b.t, b.where, false, nullptr);
  st.strain_delta = {0, 0, 0, g, 0, 0};
  if (route == "drained" || route == "host") {
    st.drainage = route == "host" ? Drainage::Host : Drainage::Drained;
    // yy is stress-controlled, so the sample's height may change while the lateral strains are
    // fixed. In the other branch it is strain-controlled too, and with no normal increments the
    // volume is constant.
    st.control = {E, S, E, E, E, E};
  } else {
    st.drainage = Drainage::Isochoric;
    st.control = {E, E, E, E, E, E};
  }
  b.plan.stages.push_back(st);
}

// Builds one cycling stage for both cyclic kinds. Here only "isochoric" and "host" are told apart
// and any other route is drained, the reverse of the monotonic builders, so a new route name needs
// a decision in each of them.
void build_cyclic(TestBuild& b, const std::string& route, bool triaxial) {
  auto& rd = b.rd;
  const char* amp_stress = triaxial ? "amplitude_q" : "amplitude_tau";
  only_test_keys(b, triaxial ? "cyclic_triaxial" : "cyclic_simple_shear");
  b.plan.du_reference = triaxial ? 0 : 1;
  if (auto c = parse_consolidation(rd, b.t, b.where)) b.plan.stages.push_back(*c);
  Stage st;
  st.name = "cycling";
  CyclicControl cy;
  st.stress_end = nan6();
  // The index of the strain that drives the cycles: yy for triaxial, xy for simple shear. The
  // strain pattern below has its 1 at this same index, and the two must stay in step.
  cy.drive = triaxial ? 1 : 3;
  const bool has_s = b.t.get(amp_stress), has_e = b.t.get("amplitude_strain");
  if (has_s == has_e)
    rd.fail(&b.t,
            "key '" + b.where + "' needs exactly one of " + amp_stress + " and amplitude_strain");
  if (has_s) {
    cy.amplitude = rd.kpa(rd.positive(b.t, b.where, amp_stress, std::nullopt));
    // The amplitude is measured on what its key names: the signed q or the xy stress here, the
    // driven strain itself in the other branch. Only a stress amplitude is converted to kPa.
    cy.amplitude_measure =
        triaxial ? Measure{Measure::Kind::QSigned, 0} : Measure{Measure::Kind::Stress, 3};
  } else {
    cy.amplitude = rd.positive(b.t, b.where, "amplitude_strain", std::nullopt);
    cy.amplitude_measure = {Measure::Kind::Strain, cy.drive};
  }
  cy.cycles = rd.count(b.t, b.where, "cycles", std::nullopt);
  cy.strain_step = rd.positive(b.t, b.where, "strain_step", 1e-4);
  cy.max_strain = rd.positive(b.t, b.where, "max_strain", 0.2);
  // Fills cy.stop_da_strain as well as the stage's stops, so it has to run before `cy` is copied
  // into the stage at the end.
  st.stops = parse_stops(rd, b.t, b.where, true, &cy.stop_da_strain);
  const bool constant_volume = route == "isochoric";
  st.drainage = route == "host" ? Drainage::Host
                                : (constant_volume ? Drainage::Isochoric : Drainage::Drained);
  if (triaxial) {
    st.control = constant_volume ? Controls{E, E, E, E, E, E} : Controls{S, E, S, E, E, E};
    // The pattern gives every strain component for one unit of the driven strain. At constant
    // volume the lateral entries of -0.5 cancel the axial 1; otherwise only yy is prescribed,
    // since xx and zz are stress-controlled.
    cy.strain_pattern = constant_volume ? Vec6{-0.5, 1, -0.5, 0, 0, 0} : Vec6{0, 1, 0, 0, 0, 0};
  } else {
    st.control = constant_volume ? Controls{E, E, E, E, E, E} : Controls{E, S, E, E, E, E};
    cy.strain_pattern = {0, 0, 0, 1, 0, 0};
  }
  st.cyclic = cy;
  b.plan.stages.push_back(st);
}

// Returns the step count and six values of each row, still in the file's own numbers: whether a
// value is a strain or a stress depends on the control, which is applied in build_path. Blank
// lines and lines starting with # are skipped but still counted, so errors show the true line.
std::vector<std::pair<int, Vec6>> read_path_csv(const Reader& rd, const toml::node* at,
                                                const std::string& file, int default_steps) {
  std::ifstream in(file);
  if (!in) rd.fail(at, "cannot read the path file " + file);
  std::vector<std::pair<int, Vec6>> pts;
  std::string line;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    // getline leaves the carriage return of a Windows line ending in place; the last cell would
    // then fail the number check, which allows only blanks after the digits.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string c;
    while (std::getline(ss, c, ',')) cells.push_back(c);
    // True only when the whole cell is a number, with blanks around it allowed: "1.5 " passes and
    // "1.5x" does not. stod throws on text without a number or out of range, and that becomes
    // false here.
    auto num = [&](const std::string& s, double& v) {
      try {
        std::size_t used = 0;
        v = std::stod(s, &used);
        return s.find_first_not_of(" \t", used) == std::string::npos;
      } catch (...) {
        return false;
      }
    };
    double probe = 0;
    // Applies only until the first data row is stored; after that, a first cell that is not a
    // number is an error. The value in `probe` is not used.
    if (pts.empty() && !cells.empty() && !num(cells[0], probe)) continue;  // header row
    // Errors in a row are thrown directly because rd.fail would name the recipe and its line, not
    // the path file's.
    if (cells.size() != 7 && cells.size() != 6)
      throw RecipeError(file + ":" + std::to_string(lineno) +
                        ": a path row holds steps and six values (steps,xx,yy,zz,xy,yz,zx) or the "
                        "six values alone");
    // Seven cells put the steps first and shift the values by one; with six, the row takes the
    // default step count.
    const std::size_t off = cells.size() == 7 ? 1 : 0;
    int steps = default_steps;
    if (off) {
      double s = 0;
      // The column is read as a floating number, so 1e2 counts as 100 steps while 2.5 is refused.
      if (!num(cells[0], s) || s < 1 || s != std::floor(s))
        throw RecipeError(file + ":" + std::to_string(lineno) +
                          ": the steps column must be a whole number of at least 1");
      steps = static_cast<int>(s);
    }
    Vec6 v{};
    for (std::size_t i = 0; i < 6; ++i)
      if (!num(cells[i + off], v[i]))
        throw RecipeError(file + ":" + std::to_string(lineno) + ": column " +
                          std::string(kComponentNames[i]) + " is not a number: '" + cells[i + off] +
                          "'");
    pts.emplace_back(steps, v);
  }
  if (pts.empty()) rd.fail(at, "the path file " + file + " holds no rows");
  return pts;
}

// Reads the six-string form of `control`, for the whole test as well as for a single point. An
// element that is not a string fails in the same way as an unknown word.
Controls parse_controls(const Reader& rd, const toml::node& cn, const std::string& key) {
  const toml::array* ca = cn.as_array();
  if (!ca || ca->size() != 6)
    rd.fail(&cn, "key '" + key +
                     "' must be six strings \"strain\" or \"stress\" (xx, yy, zz, xy, yz, zx)");
  Controls control{};
  for (std::size_t i = 0; i < 6; ++i) {
    const auto s = ca->get(i)->value<std::string>();
    if (!s || (*s != "strain" && *s != "stress"))
      rd.fail(ca->get(i),
              "key '" + key + "[" + std::to_string(i) + "]' must be \"strain\" or \"stress\"");
    control[i] = *s == "strain" ? E : S;
  }
  return control;
}

// One segment of a path before its strains are placed: its control, the
// values (strain since the start of the path, or stress) of its end, and
// the stress combinations of a constant-p′ or constant-η segment.
struct Segment {
  int steps = 50;
  Controls control{};
  Vec6 values{};
  std::vector<StressCombination> combinations;
};

// A triaxial segment at constant p′ (driven by eps_yy) or at constant η
// (driven by p or eps_yy); drained or by the test's route, the shear
// strains held.
Segment special_segment(const Reader& rd, const toml::table& pt, const std::string& w,
                        const std::string& mode) {
  Segment seg;
  const bool by_p = pt.get("p") != nullptr;
  if (mode == "constant_p") {
    rd.only_keys(pt, w, recipe_keys("[[test.point]] constant_p"));
    // ε_yy driven; p′ held (or moved to p), σxx − σzz held.
    seg.values[1] = rd.req_number(pt, w, "eps_yy");
    seg.control = {S, E, S, E, E, E};
    // Two conditions for the two stress-controlled lateral components: one on p′ and one that
    // holds the difference of xx and zz. Leaving out `p` holds p′ where it is.
    seg.combinations = {
        {kMeanStress, by_p ? rd.kpa(rd.positive(pt, w, "p", std::nullopt)) : kHeld, {}, 0},
        {kLateralDifference, kHeld, {}, 0}};
    return seg;
  }
  rd.only_keys(pt, w, recipe_keys("[[test.point]] constant_eta"));
  // Without `eta` the ratio is the one at the start of the stage. The number may be negative, for
  // paths on the extension side.
  const double eta = pt.get("eta") ? rd.req_number(pt, w, "eta") : kHeld;
  if (by_p == (pt.get("eps_yy") != nullptr))
    rd.fail(&pt, "key '" + w + "' (constant_eta) needs exactly one of p and eps_yy");
  if (by_p) {
    Stage st = constant_ratio_stage(eta);
    // Relies on constant_ratio_stage putting p′ first among its combinations. Only the control and
    // the combinations are taken from that stage.
    st.combinations[0].end = rd.kpa(rd.positive(pt, w, "p", std::nullopt));
    seg.control = st.control;
    seg.combinations = st.combinations;
  } else {
    seg.values[1] = rd.req_number(pt, w, "eps_yy");
    seg.control = {S, E, S, E, E, E};
    // Driven by eps_yy, p′ is free to move, so the first combination ties q to eta times p′ with
    // an end value of 0 instead of giving p′ a target.
    seg.combinations = {{kTriaxialQ, 0.0, kMeanStress, eta}, {kLateralDifference, kHeld, {}, 0}};
  }
  return seg;
}

// Works in two passes: it first gathers the segments from the points or the path file, then turns
// each into a stage, because a strain increment depends on the segments before it.
void build_path(TestBuild& b) {
  auto& rd = b.rd;
  only_test_keys(b, "path");
  const std::string drainage =
      rd.choice(b.t, b.where, "drainage", {"drained", "undrained"}, "drained");
  if (drainage == "undrained") {
    // Read only to refuse an unsupported value; "host" is the one undrained route a path takes,
    // and the stages below are marked with it.
    const std::string r = rd.choice(b.t, b.where, "undrained", {"host"}, "host");
    (void)r;
  } else if (b.t.get("undrained")) {
    rd.fail(b.t.get("undrained"), "key '" + b.where + ".undrained' needs drainage = \"undrained\"");
  }
  b.plan.undrained = drainage == "undrained";
  // The test's control is the default of its segments; a segment may give
  // its own.
  const toml::node* cn = b.t.get("control");
  std::optional<Controls> control;
  if (cn) control = parse_controls(rd, *cn, b.where + ".control");
  const int default_steps = rd.count(b.t, b.where, "steps", 50);
  std::vector<Segment> segs;
  const toml::node* pn = b.t.get("point");
  const toml::node* fn = b.t.get("file");
  if ((pn != nullptr) == (fn != nullptr))
    rd.fail(&b.t, "key '" + b.where + "' needs either [[test.point]] entries or a path file");
  if (fn) {
    // Rows of a path file carry no control of their own, so the test must give one; points may
    // each bring theirs.
    if (!control) rd.fail(&b.t, "missing key '" + b.where + ".control'");
    // The optional holds a value here: this branch runs only when `file` is present, and
    // opt_string fails if it is not a string.
    for (const auto& [steps, v] :
         read_path_csv(rd, fn, rd.path_of(*rd.opt_string(b.t, b.where, "file")), default_steps))
      segs.push_back({steps, *control, v, {}});
  } else {
    const toml::array* pa = pn->as_array();
    if (!pa || pa->empty()) rd.fail(pn, "key '" + b.where + ".point' must be an array of tables");
    for (std::size_t k = 0; k < pa->size(); ++k) {
      const std::string w = b.where + ".point[" + std::to_string(k) + "]";
      const toml::table* pt = pa->get(k)->as_table();
      if (!pt) rd.fail(pa->get(k), "key '" + w + "' must be a table with values and steps");
      const toml::node* pc = pt->get("control");
      Segment seg;
      // `control` has two forms: a single string names a constant-p′ or constant-η segment, while
      // an array lists the six components.
      if (pc && pc->is_string()) {
        seg = special_segment(
            rd, *pt, w, rd.choice(*pt, w, "control", {"constant_p", "constant_eta"}, std::nullopt));
      } else {
        rd.only_keys(*pt, w, recipe_keys("[[test.point]]"));
        if (!pc && !control)
          rd.fail(pt, "missing key '" + w + ".control' (and no control for the whole test)");
        seg.control = pc ? parse_controls(rd, *pc, w + ".control") : *control;
        const toml::node* vn = pt->get("values");
        if (!vn) rd.fail(pt, "missing key '" + w + ".values'");
        seg.values = rd.six(*vn, w + ".values");
      }
      // Set after both branches, as special_segment does not read `steps` itself; a point without
      // the key takes the test's count.
      seg.steps = rd.count(*pt, w, "steps", default_steps);
      segs.push_back(seg);
    }
  }
  const auto stops = parse_stops(rd, b.t, b.where, false, nullptr);
  // Strain values count from the start of the path. A component strain-
  // controlled in the segment before moves by the difference of the two
  // values; one that the segment before left free (stress-controlled)
  // moves, at run time, to its value from wherever it went.
  Vec6 prev{};
  std::array<bool, 6> known{true, true, true, true, true, true};
  // The plan index of the path's first stage, given to each segment so that a strain goal can be
  // counted from the start of the path at run time.
  const std::size_t origin = b.plan.stages.size();
  for (std::size_t k = 0; k < segs.size(); ++k) {
    const Segment& seg = segs[k];
    Stage st;
    st.name = "segment " + std::to_string(k + 1);
    st.control = seg.control;
    st.drainage = b.plan.undrained ? Drainage::Host : Drainage::Drained;
    st.steps = seg.steps;
    st.stops = stops;
    st.stress_end = nan6();
    st.combinations = seg.combinations;
    st.strain_origin = origin;
    // A constant-p′ or constant-η segment holds its shear strains.
    const bool special = !seg.combinations.empty();
    for (std::size_t i = 0; i < 6; ++i) {
      // Leaves `prev` and `known` untouched, since a held shear strain does not move: a later
      // segment still measures from the last value given, or uses a goal if the component had gone
      // free.
      if (seg.control[i] == E && special && i >= 3) {
        st.strain_delta[i] = 0.0;
      } else if (seg.control[i] == E) {
        rd.check_strain(
            fn ? fn : pn,
            b.where + " point " + std::to_string(k + 1) + " " + std::string(kComponentNames[i]),
            seg.values[i]);
        // For yy values 0.01 and then 0.03 the increments are 0.01 and 0.02. If a
        // stress-controlled segment follows and then 0.05, that becomes a goal, and a next value
        // of 0.06 is again a plain increment of 0.01.
        if (known[i]) {
          st.strain_delta[i] = seg.values[i] - prev[i];
        } else {
          st.strain_goal[i] = seg.values[i];
          known[i] = true;
        }
        prev[i] = seg.values[i];
      } else {
        // In a special segment the combinations govern the stress-controlled components, so their
        // end stresses stay NAN.
        if (!special) st.stress_end[i] = rd.kpa(seg.values[i]);
        known[i] = false;
      }
    }
    b.plan.stages.push_back(st);
  }
}

}  // namespace

// The list is built once, on the first call, and shared afterwards. The small lambdas fix the flag
// that separates two kinds sharing a builder, or drop the route where none is used. `path` is not
// marked as shearing because build_path reads its drainage itself.
const std::vector<TestKind>& test_kinds() {
  static const std::vector<TestKind> kinds{
      {"isotropic", false, false,
       [](TestBuild& b, const std::string&) { build_compression(b, false); }},
      {"oedometer", false, false,
       [](TestBuild& b, const std::string&) { build_compression(b, true); }},
      {"triaxial", true, false, build_triaxial},
      {"simple_shear", true, false, build_simple_shear},
      {"cyclic_triaxial", true, true,
       [](TestBuild& b, const std::string& r) { build_cyclic(b, r, true); }},
      {"cyclic_simple_shear", true, true,
       [](TestBuild& b, const std::string& r) { build_cyclic(b, r, false); }},
      {"path", false, false, [](TestBuild& b, const std::string&) { build_path(b); }},
  };
  return kinds;
}

}  // namespace tervalin::lab::recipe_detail
