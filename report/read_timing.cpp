// report/read_timing.cpp - the read-timing collector and its analysis: a sparse least-squares solve
// of every iteration's read time for per-part read rates (banded normal equations with a few dense
// model terms, robustly reweighted against late stamps), a robust radial profile, slow zones from
// the run's own spread, and the trend and pauses along the run.
#include "report/read_timing.h"

#include <algorithm>
#include <cmath>

#include "report/html_disc.h" // Parts, radiusOf: the disc picture's parts and radii
#include "report/results.h"   // kPatternBase, kDiscEnd

namespace report {

namespace {

constexpr std::size_t kMaxParts = 1024;
constexpr std::size_t kMinParts = 16;
constexpr std::size_t kMinRows = 50;          // timed iterations needed for any per-part rate
constexpr double kSectionsPerPart = 6;        // median sections over a part the grid asks for
constexpr double kPartPrecision = 0.1;        // and the relative error of a part's rate it allows
constexpr std::size_t kModelTerms = 4;        // fixed, command, seek, seek root
constexpr int kReweightPasses = 3;
constexpr double kTukey = 4.685;
constexpr double kFlatCore = 2.0;             // a row this many spreads off the fit keeps its whole weight
constexpr double kMadScale = 1.4826;
constexpr double kZoneSpreads = 4.5;           // a part this many robust spreads slower starts a zone
constexpr double kZoneFloor = 0.26;           // and never less than about 30 % slower (log of the ratio)
constexpr double kTie = 0.05;                 // the smoothness tie against a typical part's own weight
constexpr std::size_t kTrendBins = 64;
constexpr std::size_t kPauseSamples = 20;
constexpr std::uint64_t kZoneAlign = 2048;    // zone ends are given in whole sectors
constexpr std::size_t kEdgeParts = 3;         // an edge is looked for this many parts either side

// The parts of the pattern area, their first bytes kept in a table: the solve looks them up for
// every part of every section.
class Grid {
 public:
  explicit Grid(std::size_t parts) : parts_{kPatternBase, kDiscEnd, parts} {
    starts_.reserve(parts + 1);
    for (std::size_t p = 0; p <= parts; ++p) starts_.push_back(parts_.start(p));
  }
  std::uint64_t start(std::size_t p) const { return starts_[p]; }
  std::size_t partOf(std::uint64_t byte) const { return parts_.partOf(byte); }

 private:
  html::Parts parts_;
  std::vector<std::uint64_t> starts_;
};

double median(std::vector<double> v) {
  if (v.empty()) return kNoTime;
  const std::size_t m = v.size() / 2;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(m), v.end());
  double hi = v[m];
  if (v.size() % 2 == 1) return hi;
  const double lo = *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(m));
  return (lo + hi) / 2;
}

// The robust spread: the median absolute deviation from the centre, scaled to a normal's sigma.
// Over many values it is taken from an even sample of them (every k-th), which estimates it to
// about a per cent at a fraction of the cost: the fits take it once a pass over every iteration.
constexpr std::size_t kSpreadSample = 16384;
double robustSpread(const std::vector<double>& v, double centre) {
  const std::size_t step = std::max<std::size_t>(1, (v.size() + kSpreadSample - 1) / kSpreadSample);
  std::vector<double> d;
  d.reserve(v.size() / step + 1);
  for (std::size_t i = 0; i < v.size(); i += step) d.push_back(std::fabs(v[i] - centre));
  return kMadScale * median(std::move(d));
}

double tukeyWeight(double residual, double scale) {
  if (!(scale > 0)) return 1;
  const double u = residual / (kTukey * scale);
  return std::fabs(u) >= 1 ? 0 : (1 - u * u) * (1 - u * u);
}

bool timedRead(const IterationTiming& t) { return std::isfinite(t.readSeconds); }

// A line fitted robustly: y = a + b x with bisquare weights from the residuals' MAD.
struct LineFit {
  double a = 0, b = 0, scale = 0;
};

LineFit robustLine(const std::vector<double>& x, const std::vector<double>& y, bool slope, int passes) {
  LineFit f;
  std::vector<double> w(x.size(), 1.0), r(x.size());
  for (int pass = 0; pass <= passes; ++pass) {
    double sw = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      sw += w[i];
      sx += w[i] * x[i];
      sy += w[i] * y[i];
      sxx += w[i] * x[i] * x[i];
      sxy += w[i] * x[i] * y[i];
    }
    if (!(sw > 0)) break;
    const double det = sw * sxx - sx * sx;
    if (slope && det > 1e-12 * sw * sw * std::max(1.0, sxx / sw)) {
      f.b = (sw * sxy - sx * sy) / det;
      f.a = (sy - f.b * sx) / sw;
    } else {
      f.b = 0;
      f.a = sy / sw;
    }
    for (std::size_t i = 0; i < x.size(); ++i) r[i] = y[i] - f.a - f.b * x[i];
    f.scale = robustSpread(r, 0);
    if (pass == passes) break;
    for (std::size_t i = 0; i < x.size(); ++i) w[i] = tukeyWeight(r[i], f.scale);
  }
  return f;
}

// The symmetric positive definite system [A B; B' C] [v; c] = [r; s] with A banded (bandwidth
// `band`, stored by rows: A(i, i - k) at a[i * (band + 1) + k]), B dense P x m, C dense m x m.
class BorderedBand {
 public:
  BorderedBand(std::size_t n, std::size_t band, std::size_t m)
      : n_(n), band_(band), m_(m), a_(n * (band + 1), 0.0), b_(n * m, 0.0), c_(m * m, 0.0), r_(n, 0.0), s_(m, 0.0) {}

  double& a(std::size_t i, std::size_t j) { return a_[i * (band_ + 1) + (i - j)]; } // j <= i, i - j <= band
  double& b(std::size_t i, std::size_t k) { return b_[i * m_ + k]; }
  double& c(std::size_t k, std::size_t l) { return c_[k * m_ + l]; }
  double& r(std::size_t i) { return r_[i]; }
  double& s(std::size_t k) { return s_[k]; }
  std::size_t band() const { return band_; }

  // Solves in place (the band is overwritten by its factor); parts and terms receive the solution.
  bool solve(std::vector<double>& parts, std::vector<double>& terms) {
    // Cholesky of the band: L stored where A was.
    for (std::size_t j = 0; j < n_; ++j) {
      const std::size_t from = j > band_ ? j - band_ : 0;
      double d = a(j, j);
      for (std::size_t k = from; k < j; ++k) d -= a(j, k) * a(j, k);
      if (!(d > 0)) return false;
      const double l = std::sqrt(d);
      a(j, j) = l;
      for (std::size_t i = j + 1; i <= std::min(n_ - 1, j + band_); ++i) {
        double x = a(i, j);
        for (std::size_t k = (i > band_ ? i - band_ : 0); k < j; ++k) x -= a(i, k) * a(j, k);
        a(i, j) = x / l;
      }
    }
    // X = A^-1 B, z = A^-1 r, then the Schur complement for the dense terms.
    std::vector<double> x(b_), z(r_);
    for (std::size_t k = 0; k < m_; ++k) bandSolve(x, k, m_);
    bandSolve(z, 0, 1);
    std::vector<double> sc(m_ * m_), rhs(m_);
    for (std::size_t k = 0; k < m_; ++k) {
      rhs[k] = s(k);
      for (std::size_t i = 0; i < n_; ++i) rhs[k] -= b(i, k) * z[i];
      for (std::size_t l = 0; l < m_; ++l) {
        double v2 = c(k, l);
        for (std::size_t i = 0; i < n_; ++i) v2 -= b(i, k) * x[i * m_ + l];
        sc[k * m_ + l] = v2;
      }
    }
    terms.assign(m_, 0.0);
    if (!denseSolve(sc, rhs, terms)) return false;
    parts.assign(n_, 0.0);
    for (std::size_t i = 0; i < n_; ++i) {
      double value = z[i];
      for (std::size_t k = 0; k < m_; ++k) value -= x[i * m_ + k] * terms[k];
      parts[i] = value;
    }
    return true;
  }

 private:
  // Solves L L' y = y in place for column k of a vector with `stride` columns.
  void bandSolve(std::vector<double>& y, std::size_t k, std::size_t stride) {
    for (std::size_t i = 0; i < n_; ++i) {
      double v = y[i * stride + k];
      for (std::size_t j = (i > band_ ? i - band_ : 0); j < i; ++j) v -= a(i, j) * y[j * stride + k];
      y[i * stride + k] = v / a(i, i);
    }
    for (std::size_t i = n_; i-- > 0;) {
      double v = y[i * stride + k];
      for (std::size_t j = i + 1; j <= std::min(n_ - 1, i + band_); ++j) v -= a(j, i) * y[j * stride + k];
      y[i * stride + k] = v / a(i, i);
    }
  }

  // Gaussian elimination with partial pivoting on the small dense system; a term the data does
  // not determine (a zero pivot) is left at 0.
  static bool denseSolve(std::vector<double> m, std::vector<double> rhs, std::vector<double>& out) {
    const std::size_t n = rhs.size();
    std::vector<bool> used(n, true);
    double scale = 0;
    for (double v : m) scale = std::max(scale, std::fabs(v));
    for (std::size_t col = 0; col < n; ++col) {
      std::size_t pivot = col;
      for (std::size_t row = col + 1; row < n; ++row) {
        if (std::fabs(m[row * n + col]) > std::fabs(m[pivot * n + col])) pivot = row;
      }
      if (std::fabs(m[pivot * n + col]) <= 1e-12 * scale) {
        used[col] = false;
        continue;
      }
      if (pivot != col) {
        for (std::size_t k = 0; k < n; ++k) std::swap(m[col * n + k], m[pivot * n + k]);
        std::swap(rhs[col], rhs[pivot]);
      }
      for (std::size_t row = 0; row < n; ++row) {
        if (row == col) continue;
        const double f = m[row * n + col] / m[col * n + col];
        if (f == 0) continue;
        for (std::size_t k = col; k < n; ++k) m[row * n + k] -= f * m[col * n + k];
        rhs[row] -= f * rhs[col];
      }
    }
    for (std::size_t col = 0; col < n; ++col) out[col] = used[col] ? rhs[col] / m[col * n + col] : 0.0;
    return scale > 0;
  }

  std::size_t n_, band_, m_;
  std::vector<double> a_, b_, c_, r_, s_;
};

// One timed iteration as an equation: the parts its section covers and its dense terms. Only the
// first and the last of its parts can be read in part; those between are read whole.
struct Equation {
  std::uint32_t firstPart = 0;
  std::uint32_t count = 0;     // parts covered
  std::uint64_t begin = 0, end = 0; // the section's disc bytes
  double first = 0, last = 0;  // the fraction of its first and of its last part read
  double terms[kModelTerms] = {1, 0, 0, 0};
  double y = 0;                // read seconds less the digest share

  double fraction(std::uint32_t j) const { return j == 0 ? first : j + 1 == count ? last : 1.0; }
};

// The finest grid the run supports: enough sections over the median part, and a part's read time
// large against the stamps' noise over them (a read time is the difference of two stamps, each
// off by up to a step: noise of step / sqrt(6)), so that its rate comes out within about 10 %.
std::size_t chooseParts(const std::vector<IterationTiming>& rows, double noiseSeconds, double secondsPerByte) {
  std::size_t parts = kMaxParts;
  for (; parts > kMinParts; parts /= 2) {
    const Grid grid(parts);
    std::vector<double> counts(parts, 0.0);
    for (const IterationTiming& t : rows) {
      if (!timedRead(t) || t.section.size == 0) continue;
      const std::size_t a = grid.partOf(t.section.discBegin()), b = grid.partOf(t.section.discEnd() - 1);
      for (std::size_t p = a; p <= b; ++p) counts[p] += 1;
    }
    const double sections = median(counts);
    const double partSeconds = static_cast<double>(grid.start(1) - grid.start(0)) * secondsPerByte;
    const double relative = partSeconds > 0 && sections > 0 ? noiseSeconds / (partSeconds * std::sqrt(sections / 2)) : 1.0;
    if (sections >= kSectionsPerPart && relative <= kPartPrecision) break;
  }
  return parts;
}

} // namespace

std::uint64_t ReadTiming::partBegin(std::size_t p) const { return html::Parts{kPatternBase, kDiscEnd, parts}.start(p); }

double stampResolution(const std::vector<double>& gaps) {
  if (gaps.empty()) return 0;
  for (double step = 1.0; step > 0.9e-6; step /= 10) {
    bool all = true;
    for (double g : gaps) {
      const double units = g / step;
      if (std::fabs(units - std::round(units)) > 1e-3 + 1e-12 * std::fabs(units)) {
        all = false;
        break;
      }
    }
    if (all) return step;
  }
  return 1e-6;
}

void ReadTimingCollector::close() {
  if (!open_) return;
  rows_.push_back(row_);
  iterationStamps_.push_back(iterationAt_);
  open_ = false;
}

void ReadTimingCollector::line(ToolLine id, const sim::Section& section, double seconds) {
  if (!any_) {
    // A whole run's rows at once: no copying as they grow (pages are only touched as rows come).
    rows_.reserve(sim::kLoopIterations + 1);
    iterationStamps_.reserve(sim::kLoopIterations + 1);
  }
  any_ = true;
  if (std::isfinite(lastStamp_) && gaps_.size() < kResolutionSample) gaps_.push_back(std::fabs(seconds - lastStamp_));
  lastStamp_ = seconds;
  // A line of another iteration than the open one (its own iteration line had no stamp) times nothing.
  if (id != ToolLine::Iteration && open_ && section.iteration != row_.section.iteration) close();
  switch (id) {
    case ToolLine::Iteration:
      close();
      open_ = true;
      row_ = IterationTiming{};
      row_.section = section;
      iterationAt_ = seconds;
      runningAt_ = generatingAt_ = sleepingAt_ = kNoTime;
      return;
    case ToolLine::Running:
      if (!open_) return;
      runningAt_ = seconds;
      row_.readSeconds = seconds - iterationAt_;
      return;
    case ToolLine::Generating:
      if (!open_) return;
      generatingAt_ = seconds;
      row_.fastForwardSeconds = seconds - runningAt_; // NaN when "Running" was not stamped
      return;
    case ToolLine::DiskSum:
      if (open_) row_.patternSeconds = seconds - generatingAt_;
      return;
    case ToolLine::Sleeping2:
      if (open_) sleepingAt_ = seconds;
      return;
    case ToolLine::DoneSleeping:
      // The set-up's pause has no iteration open; an iteration's ends it.
      if (open_) {
        row_.pauseSeconds = seconds - sleepingAt_;
        close();
      }
      return;
    default: return;
  }
}

ReadTiming ReadTimingCollector::analyse() const {
  // The row still open (its pause not yet stamped) counts too.
  std::vector<IterationTiming> rows;
  rows.reserve(rows_.size() + 1);
  rows = rows_;
  std::vector<double> withOpen;
  const std::vector<double>* stamps = &iterationStamps_;
  if (open_) {
    rows.push_back(row_);
    withOpen = iterationStamps_;
    withOpen.push_back(iterationAt_);
    stamps = &withOpen;
  }
  ReadTiming t = analyseReadTiming(std::move(rows), *stamps, stampResolution(gaps_));
  t.timed = any_;
  return t;
}

namespace {

// Pauses: off their own median by more than the run's spread (and the stamps' step) allows.
void timePauses(ReadTiming& t) {
  std::vector<double> pauses;
  for (const IterationTiming& r : t.iterations) {
    if (std::isfinite(r.pauseSeconds)) pauses.push_back(r.pauseSeconds);
  }
  if (pauses.empty()) return;
  t.typicalPauseSeconds = median(pauses);
  // Two quantised stamps make a gap up to one step off either way: more than that is news.
  t.pauseToleranceSeconds = std::max(6 * robustSpread(pauses, t.typicalPauseSeconds), 1.5 * t.resolution);
  for (const IterationTiming& r : t.iterations) {
    if (!std::isfinite(r.pauseSeconds) || std::fabs(r.pauseSeconds - t.typicalPauseSeconds) <= t.pauseToleranceSeconds) continue;
    ++t.pausesOff;
    if (t.pauseOffSamples.size() < kPauseSamples) t.pauseOffSamples.push_back(PauseOff{r.section.iteration, r.pauseSeconds});
  }
}

// The device's digest rate: the pattern side's regeneration and digest against the section size.
void fitDigestRate(ReadTiming& t) {
  std::vector<double> x, y;
  for (const IterationTiming& r : t.iterations) {
    if (!std::isfinite(r.patternSeconds)) continue;
    x.push_back(static_cast<double>(r.section.size));
    y.push_back(r.patternSeconds);
  }
  if (x.size() < 2) return;
  const LineFit f = robustLine(x, y, true, t.coarse ? 0 : kReweightPasses);
  if (f.b > 0) t.model.digestBytesPerSecond = 1 / f.b;
}

// The timed iterations as equations over the grid; the seek runs from the previous section's end.
struct Equations {
  std::vector<Equation> rows;
  std::size_t band = 1;      // the most parts one row covers, less one

  // The model's read time for row i with part times v and model terms c; parts for which
  // `replaced` says true are left out (the caller puts its own time for them).
  template <class Replaced>
  double model(std::size_t i, const std::vector<double>& v, const std::vector<double>& c, Replaced replaced) const {
    const Equation& e = rows[i];
    double sum = 0;
    for (std::size_t m = 0; m < kModelTerms; ++m) sum += c[m] * e.terms[m];
    for (std::uint32_t j = 0; j < e.count; ++j) {
      if (!replaced(e.firstPart + j)) sum += e.fraction(j) * v[e.firstPart + j];
    }
    return sum;
  }
  double model(std::size_t i, const std::vector<double>& v, const std::vector<double>& c) const {
    return model(i, v, c, [](std::size_t) { return false; });
  }
};

Equations buildEquations(ReadTiming& t, const Grid& grid, double digestPerByte) {
  Equations q;
  const double span = static_cast<double>(kDiscEnd - kPatternBase);
  q.rows.reserve(t.iterationsTimed);
  t.partSections.assign(t.parts, 0);
  std::uint64_t head = 0;
  bool headKnown = false;
  for (const IterationTiming& r : t.iterations) {
    const sim::Section& s = r.section;
    if (timedRead(r)) {
      Equation e;
      e.y = r.readSeconds - digestPerByte * s.size;
      const double d = headKnown ? std::fabs(static_cast<double>(s.discBegin()) - static_cast<double>(head)) / span : 0.0;
      e.terms[1] = s.chunks() - s.size / static_cast<double>(sim::kLoopChunk);
      e.terms[2] = d;
      e.terms[3] = std::sqrt(d);
      e.begin = s.discBegin();
      e.end = s.discEnd();
      if (s.size > 0) {
        const std::size_t a = grid.partOf(s.discBegin()), b = grid.partOf(s.discEnd() - 1);
        e.firstPart = static_cast<std::uint32_t>(a);
        e.count = static_cast<std::uint32_t>(b - a + 1);
        q.band = std::max(q.band, b - a);
        auto share = [&](std::size_t p) {
          const std::uint64_t lo = std::max(grid.start(p), s.discBegin()), hi = std::min(grid.start(p + 1), s.discEnd());
          return static_cast<double>(hi - lo) / static_cast<double>(grid.start(p + 1) - grid.start(p));
        };
        e.first = share(a);
        e.last = share(b);
        for (std::size_t p = a; p <= b; ++p) ++t.partSections[p];
      }
      q.rows.push_back(e);
    }
    head = s.discEnd();
    headKnown = true;
  }
  return q;
}

struct Solution {
  std::vector<double> v;    // seconds to read each whole part
  std::vector<double> c;    // the model terms
  std::vector<double> diag; // each part's weight in the normal equations
  double residualScale = 0; // the robust spread of the rows' residuals
};

// Adds row e at weight w to the system and to the parts' weights (a negative w takes that share
// of the row away again).
void addRow(BorderedBand& sys, std::vector<double>& diag, const Equation& e, double w) {
  // The weighted terms once for the row; each part adds its fraction of them.
  double wt[kModelTerms];
  for (std::size_t m = 0; m < kModelTerms; ++m) wt[m] = w * e.terms[m];
  const double wy = w * e.y;
  for (std::uint32_t j = 0; j < e.count; ++j) {
    const std::size_t pj = e.firstPart + j;
    const double fj = e.fraction(j), wf = w * fj;
    // Row pj of the band from column pj (k = j) down to the section's first part (k = 0): the
    // parts between the first and this one are read whole.
    double* band = &sys.a(pj, pj);
    band[0] += wf * fj;
    if (j > 0) {
      for (std::uint32_t k = 1; k < j; ++k) band[j - k] += wf;
      band[j] += wf * e.first;
    }
    diag[pj] += wf * fj;
    double* b = &sys.b(pj, 0);
    for (std::size_t m = 0; m < kModelTerms; ++m) b[m] += fj * wt[m];
    sys.r(pj) += fj * wy;
  }
  for (std::size_t m = 0; m < kModelTerms; ++m) {
    for (std::size_t l = 0; l <= m; ++l) sys.c(m, l) += wt[m] * e.terms[l];
    sys.s(m) += wt[m] * e.y;
  }
}

// The weight of a row in a reweighted pass: whole within kFlatCore spreads of the fit (most rows),
// then falling smoothly to none at kTukey spreads, where a late stamp's read lies.
double rowWeight(double residual, double scale) {
  if (!(scale > 0)) return 1;
  const double u = std::fabs(residual) / scale;
  if (u <= kFlatCore) return 1;
  const double x = (u - kFlatCore) / (kTukey - kFlatCore);
  return x >= 1 ? 0 : (1 - x * x) * (1 - x * x);
}

// Weighted least squares for the part times and the model terms, reweighted against outliers (a
// late stamp makes one read look long and its neighbour short). A weak smoothness tie between
// neighbouring parts fills parts no section read. The rows at whole weight are summed once; a
// reweighted pass takes away only what the few rows off the fit lose.
bool solveRates(const ReadTiming& t, const Equations& q, double typicalRead, Solution& out) {
  BorderedBand whole(t.parts, q.band, kModelTerms);
  std::vector<double> wholeDiag(t.parts, 0.0);
  for (const Equation& e : q.rows) addRow(whole, wholeDiag, e, 1.0);
  std::vector<double> w(q.rows.size(), 1.0), residuals(q.rows.size());
  const int passes = t.coarse ? 0 : kReweightPasses;
  for (int pass = 0; pass <= passes; ++pass) {
    BorderedBand sys = whole;
    out.diag = wholeDiag;
    for (std::size_t i = 0; i < q.rows.size(); ++i) {
      if (w[i] < 1) addRow(sys, out.diag, q.rows[i], w[i] - 1);
    }
    for (std::size_t m = 0; m < kModelTerms; ++m) {
      for (std::size_t l = m + 1; l < kModelTerms; ++l) sys.c(m, l) = sys.c(l, m);
    }
    std::vector<double> nonzero;
    for (double d : out.diag) {
      if (d > 0) nonzero.push_back(d);
    }
    const double tie = kTie * std::max(median(nonzero), 1e-12);
    for (std::size_t p = 0; p + 1 < t.parts; ++p) {
      sys.a(p, p) += tie;
      sys.a(p + 1, p + 1) += tie;
      sys.a(p + 1, p) -= tie;
    }
    sys.a(0, 0) += tie; // anchors a grid nobody read at all
    for (std::size_t m = 0; m < kModelTerms; ++m) sys.c(m, m) += 1e-12 * (sys.c(m, m) + 1e-12);
    if (!sys.solve(out.v, out.c)) return false;
    for (std::size_t i = 0; i < q.rows.size(); ++i) residuals[i] = q.rows[i].y - q.model(i, out.v, out.c);
    out.residualScale = std::max(robustSpread(residuals, 0), 1e-9 * std::max(typicalRead, 1e-9));
    if (pass == passes) break;
    for (std::size_t i = 0; i < q.rows.size(); ++i) w[i] = rowWeight(residuals[i], out.residualScale);
  }
  return true;
}

// The parts some section read, with the radius of each (a fraction of the outer radius).
struct ReadParts {
  std::vector<std::size_t> part;
  std::vector<double> rho, rate;
};

ReadParts rateParts(ReadTiming& t, const Grid& grid, const Solution& s) {
  ReadParts read;
  t.partRate.assign(t.parts, 0.0);
  t.partSpread.assign(t.parts, 0.0);
  t.expectedRate.assign(t.parts, 0.0);
  for (std::size_t p = 0; p < t.parts; ++p) {
    if (t.partSections[p] == 0 || !(s.v[p] > 0)) continue;
    const double bytes = static_cast<double>(grid.start(p + 1) - grid.start(p));
    t.partRate[p] = bytes / s.v[p];
    t.partSpread[p] = s.diag[p] > 0 ? s.residualScale / std::sqrt(s.diag[p]) / s.v[p] : 0.0;
    read.part.push_back(p);
    read.rho.push_back(html::radiusOf((grid.start(p) + grid.start(p + 1)) / 2) / html::kOuterRadius);
    read.rate.push_back(t.partRate[p]);
  }
  return read;
}

// The profile: a rate rising linearly with the radius (constant angular velocity) where the run
// shows one beyond its spread, else one rate; fitted robustly so slow zones do not pull it.
LineFit fitProfile(ReadTiming& t, const ReadParts& read) {
  LineFit flat = robustLine(read.rho, read.rate, false, kReweightPasses);
  LineFit rising = robustLine(read.rho, read.rate, true, kReweightPasses);
  const double rhoLo = *std::min_element(read.rho.begin(), read.rho.end()), rhoHi = *std::max_element(read.rho.begin(), read.rho.end());
  double sxx = 0, mean = 0;
  for (double r : read.rho) mean += r / static_cast<double>(read.rho.size());
  for (double r : read.rho) sxx += (r - mean) * (r - mean);
  const double slopeError = sxx > 0 ? rising.scale / std::sqrt(sxx) : 0;
  t.profileRising = rising.b > 0 && rising.b > 4 * slopeError && rising.b * (rhoHi - rhoLo) > 0.02 * std::fabs(flat.a);
  const LineFit& profile = t.profileRising ? rising : flat;
  const double innerRho = html::radiusOf(kPatternBase) / html::kOuterRadius, outerRho = html::radiusOf(kDiscEnd) / html::kOuterRadius;
  t.innerRate = profile.a + profile.b * innerRho;
  t.outerRate = profile.a + profile.b * outerRho;
  return profile;
}

// The profile's read time over the disc bytes of the parts lo..hi, summed part by part so that
// the time over any stretch of them is the difference of two running times.
class ProfileTime {
 public:
  ProfileTime(const Grid& grid, std::size_t lo, std::size_t hi, const std::vector<double>& expectedRate) {
    for (std::size_t p = lo; p <= hi; ++p) {
      starts_.push_back(grid.start(p));
      secondsPerByte_.push_back(expectedRate[p] > 0 ? 1 / expectedRate[p] : 0.0);
    }
    starts_.push_back(grid.start(hi + 1));
    sums_.push_back(0);
    for (std::size_t k = 0; k + 1 < starts_.size(); ++k) sums_.push_back(sums_.back() + static_cast<double>(starts_[k + 1] - starts_[k]) * secondsPerByte_[k]);
  }

  std::uint64_t begin() const { return starts_.front(); }
  std::uint64_t end() const { return starts_.back(); }

  // The profile's seconds from the parts' first byte to x (clipped to the parts).
  double at(std::uint64_t x) const {
    x = std::clamp(x, begin(), end());
    const std::size_t k = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end() - 1, x) - starts_.begin()) - 1;
    return sums_[k] + static_cast<double>(x - starts_[k]) * secondsPerByte_[k];
  }

 private:
  std::vector<std::uint64_t> starts_;
  std::vector<double> secondsPerByte_, sums_;
};

// A section read near a zone, as the zone's fit sees it: its read time less the model's time for
// it with the parts around the zone read at the profile's rate, and the profile's running time at
// its first and one past its last byte (clipped to those parts).
struct NearRead {
  std::uint64_t begin = 0, end = 0;
  double rest = 0, from = 0, to = 0;

  // Its profile time inside a zone whose ends have the running times atBegin and atEnd (the
  // running time is monotone, so the overlap of the two stretches is that of their times).
  double inside(double atBegin, double atEnd) const { return std::max(0.0, std::min(atEnd, to) - std::max(atBegin, from)); }
};

constexpr std::uint64_t kCoarseStep = 16 * kZoneAlign; // an edge is first looked for at this step

// The x of from, from + step, ... up to `to` with the least finite cost(x); `at` when none is finite.
template <class T, class Cost>
T leastOver(T from, T to, T step, T at, Cost cost) {
  double lowest = std::numeric_limits<double>::infinity();
  for (T x = from; x <= to; x += step) {
    const double value = cost(x);
    if (value < lowest) {
      lowest = value;
      at = x;
    }
  }
  return at;
}

// The zone over the parts a..b (those past the threshold) as one stretch read `factor` times slower
// than the profile: its edges and factor where the sections around it fit best. Within the parts
// kEdgeParts either side the model takes the profile's rate (times the factor inside the zone);
// elsewhere the solved rates.
class ZoneFit {
 public:
  ZoneFit(const ReadTiming& t, const Grid& grid, const Equations& q, const Solution& s, std::size_t lo, std::size_t hi)
      : profile_(grid, lo, hi, t.expectedRate), cap_(kTukey * kTukey * s.residualScale * s.residualScale) {
    auto replaced = [&](std::size_t part) { return part >= lo && part <= hi && t.expectedRate[part] > 0; };
    for (std::size_t i = 0; i < q.rows.size(); ++i) {
      const Equation& e = q.rows[i];
      if (e.count == 0 || e.begin >= profile_.end() || e.end <= profile_.begin()) continue;
      const double from = profile_.at(e.begin), to = profile_.at(e.end);
      near_.push_back(NearRead{e.begin, e.end, e.y - q.model(i, s.v, s.c, replaced) - (to - from), from, to});
    }
  }

  // The zone's begin with its end and factor held (whole sectors from..to).
  std::uint64_t begin(std::uint64_t from, std::uint64_t to, std::uint64_t end, double factor) const {
    const std::vector<const NearRead*> reads = across(from, to);
    return edge(from, to, [&](std::uint64_t x) { return cost(reads, x, end, factor); });
  }
  // Its end with its begin and factor held.
  std::uint64_t end(std::uint64_t from, std::uint64_t to, std::uint64_t begin, double factor) const {
    const std::vector<const NearRead*> reads = across(from, to);
    return edge(from, to, [&](std::uint64_t x) { return cost(reads, begin, x, factor); });
  }
  // Its factor with its ends held: on a logarithmic grid around `factor`, in steps of 10 %, then of
  // 1 % around the best of those; each read's time inside the zone is the same for every factor.
  double factor(std::uint64_t begin, std::uint64_t end, double factor) const {
    std::vector<double> rest, inside;
    const double atBegin = profile_.at(begin), atEnd = profile_.at(end);
    for (const NearRead* n : across(begin, end)) {
      rest.push_back(n->rest);
      inside.push_back(n->inside(atBegin, atEnd));
    }
    auto costOf = [&](int step) {
      const double k = factor * std::exp(0.01 * step);
      if (k <= 1) return std::numeric_limits<double>::infinity();
      double total = 0;
      for (std::size_t i = 0; i < rest.size(); ++i) total += capped(rest[i] - (k - 1) * inside[i]);
      return total;
    };
    const int coarse = leastOver(-70, 140, 10, 0, costOf);
    return factor * std::exp(0.01 * leastOver(std::max(-70, coarse - 9), std::min(140, coarse + 9), 1, coarse, costOf));
  }

 private:
  // Squares capped as the reweighting caps them: a late stamp does not move an edge.
  double capped(double residual) const { return std::min(residual * residual, cap_); }

  double cost(const std::vector<const NearRead*>& reads, std::uint64_t zb, std::uint64_t ze, double k) const {
    const double atBegin = profile_.at(zb), atEnd = profile_.at(ze);
    double total = 0;
    for (const NearRead* n : reads) total += capped(n->rest - (k - 1) * n->inside(atBegin, atEnd));
    return total;
  }

  // The sections an edge in [from, to] can change (the others add the same to every cost).
  std::vector<const NearRead*> across(std::uint64_t from, std::uint64_t to) const {
    std::vector<const NearRead*> reads;
    for (const NearRead& n : near_) {
      if (n.begin <= to && n.end >= from) reads.push_back(&n);
    }
    return reads;
  }

  // The least cost over whole sectors from..to: every kCoarseStep first, then each sector around
  // the best of those.
  template <class Cost>
  static std::uint64_t edge(std::uint64_t from, std::uint64_t to, Cost costAt) {
    const std::uint64_t first = from / kZoneAlign * kZoneAlign;
    if (first > to) return from;
    const std::uint64_t coarse = leastOver(first, to, kCoarseStep, first, costAt);
    return leastOver(coarse > first + kCoarseStep ? coarse - kCoarseStep : first, std::min(to, coarse + kCoarseStep), kZoneAlign,
                     coarse, costAt);
  }

  ProfileTime profile_;
  double cap_;
  std::vector<NearRead> near_;
};

SlowZone fitZone(const ReadTiming& t, const Grid& grid, const Equations& q, const Solution& s, std::size_t a, std::size_t b, double factor) {
  const std::size_t lo = a > kEdgeParts ? a - kEdgeParts : 0, hi = std::min(b + kEdgeParts, t.parts - 1);
  const ZoneFit fit(t, grid, q, s, lo, hi);
  std::uint64_t begin = grid.start(a), end = grid.start(b + 1);
  for (int round = 0; round < 2; ++round) {
    begin = fit.begin(grid.start(lo), std::min(grid.start(std::min(a + kEdgeParts, b) + 1), end - kZoneAlign), end, factor);
    end = fit.end(std::max(grid.start(std::max(b > kEdgeParts ? b - kEdgeParts : 0, a)), begin + kZoneAlign), grid.start(hi + 1), begin,
                  factor);
    factor = fit.factor(begin, end, factor);
  }
  begin = std::max<std::uint64_t>(begin / kZoneAlign * kZoneAlign, grid.start(0));
  end = std::min<std::uint64_t>((end + kZoneAlign - 1) / kZoneAlign * kZoneAlign, grid.start(t.parts));
  return SlowZone{begin, end, factor};
}

// Slowness per part: the log of expected over found; zones start where it passes the run's own
// threshold and run on while it stays above half of it.
void findSlowZones(ReadTiming& t, const Grid& grid, const Equations& q, const Solution& s, const ReadParts& read, const LineFit& profile) {
  std::vector<double> slow(t.parts, 0.0), logs;
  for (std::size_t k = 0; k < read.part.size(); ++k) {
    const std::size_t p = read.part[k];
    t.expectedRate[p] = profile.a + profile.b * read.rho[k];
    slow[p] = t.expectedRate[p] > 0 ? std::log(t.expectedRate[p] / t.partRate[p]) : 0.0;
    logs.push_back(slow[p]);
  }
  for (std::size_t p = 0; p < t.parts; ++p) {
    if (t.partSections[p] == 0) t.expectedRate[p] = profile.a + profile.b * html::radiusOf((grid.start(p) + grid.start(p + 1)) / 2) / html::kOuterRadius;
  }
  // The threshold from the run's own spread, wider where fewer sections read a part (near the
  // pattern area's outer end the sections thin out, and so does what their times say).
  const double spread = robustSpread(logs, median(logs));
  std::vector<double> sectionCounts;
  for (std::size_t p : read.part) sectionCounts.push_back(t.partSections[p]);
  const double typicalSections = median(sectionCounts);
  std::vector<double> limit(t.parts, 0.0);
  for (std::size_t p = 0; p < t.parts; ++p) {
    const double thin = t.partSections[p] > 0 ? std::sqrt(std::max(1.0, typicalSections / 2 / t.partSections[p])) : 1.0;
    limit[p] = std::max(kZoneSpreads * spread * thin, kZoneFloor);
  }
  const double threshold = std::max(kZoneSpreads * spread, kZoneFloor);
  for (std::size_t p = 0; p < t.parts;) {
    if (t.partSections[p] == 0 || slow[p] <= limit[p]) {
      ++p;
      continue;
    }
    // One part alone is not told from noise: a zone needs two neighbours past the threshold.
    if (p + 1 >= t.parts || t.partSections[p + 1] == 0 || slow[p + 1] <= limit[p + 1]) {
      ++p;
      continue;
    }
    std::size_t a = p, b = p;
    while (a > 0 && t.partSections[a - 1] > 0 && slow[a - 1] > limit[a - 1] / 2) --a;
    while (b + 1 < t.parts && t.partSections[b + 1] > 0 && slow[b + 1] > limit[b + 1] / 2) ++b;
    std::vector<double> inner;
    for (std::size_t k = (b - a >= 3 ? a + 1 : a); k <= (b - a >= 3 ? b - 1 : b); ++k) inner.push_back(slow[k]);
    const SlowZone zone = fitZone(t, grid, q, s, a, b, std::exp(median(inner)));
    // Noise that passed the threshold in a few parts has no edge of its own nor the slowness as a whole.
    const bool wide = zone.end > zone.begin && zone.end - zone.begin >= grid.start(1) - grid.start(0);
    if (wide && std::log(zone.factor) > std::max(threshold, limit[(a + b) / 2])) t.slowZones.push_back(zone);
    p = b + 1;
  }
}

// Along the run: each bin's median of the model's read time over the measured one.
void trendAlongRun(ReadTiming& t, const Equations& q, const Solution& s, const std::vector<double>& iterationStamps) {
  const std::size_t bins = std::min(kTrendBins, std::max<std::size_t>(1, q.rows.size() / 20));
  std::vector<double> ratio, ff;
  std::size_t e = 0, inBin = 0;
  const std::size_t perBin = (q.rows.size() + bins - 1) / bins;
  TimingTrendBin current;
  for (std::size_t i = 0; i < t.iterations.size(); ++i) {
    const IterationTiming& r = t.iterations[i];
    if (!timedRead(r)) continue;
    const double model = q.model(e, s.v, s.c), y = q.rows[e].y;
    ++e;
    if (inBin == 0) {
      current = TimingTrendBin{};
      current.firstIteration = r.section.iteration;
      current.startSeconds = i < iterationStamps.size() ? iterationStamps[i] : 0.0;
    }
    current.lastIteration = r.section.iteration;
    if (y > 0) ratio.push_back(model / y);
    if (std::isfinite(r.fastForwardSeconds)) ff.push_back(r.fastForwardSeconds);
    if (++inBin == perBin || e == q.rows.size()) {
      current.relativeSpeed = ratio.empty() ? 1.0 : median(ratio);
      current.fastForwardSeconds = median(ff);
      t.trend.push_back(current);
      ratio.clear();
      ff.clear();
      inBin = 0;
    }
  }
}

} // namespace

ReadTiming analyseReadTiming(std::vector<IterationTiming> rows, const std::vector<double>& iterationStamps, double resolution) {
  ReadTiming t;
  t.timed = !rows.empty();
  t.resolution = resolution;
  t.iterations = std::move(rows);

  std::vector<double> reads, ffs;
  double meanRead = 0, meanSize = 0;
  for (const IterationTiming& r : t.iterations) {
    if (std::isfinite(r.fastForwardSeconds)) ffs.push_back(r.fastForwardSeconds);
    if (!timedRead(r)) continue;
    reads.push_back(r.readSeconds);
    meanRead += r.readSeconds;
    meanSize += r.section.size;
  }
  t.iterationsTimed = reads.size();
  t.fastForwardSeconds = median(ffs);
  const double typicalRead = median(reads);
  t.coarse = !(resolution > 0) || !(typicalRead > 4 * resolution);
  timePauses(t);
  fitDigestRate(t);
  const double digestPerByte = t.model.digestBytesPerSecond > 0 ? 1 / t.model.digestBytesPerSecond : 0;
  if (t.iterationsTimed < kMinRows) return t;

  // The grid: as fine as the run's sections support (coarse stamps need more sections per part).
  // Quantised reads are mostly 0 or one step: their mean, not their median, is the read time; the
  // mean time per byte over the run is what a part's time is judged by (an overestimate is lenient).
  t.parts = chooseParts(t.iterations, resolution / std::sqrt(6.0), meanSize > 0 ? meanRead / meanSize : 0.0);
  const Grid grid(t.parts);
  const Equations q = buildEquations(t, grid, digestPerByte);
  Solution s;
  if (!solveRates(t, q, typicalRead, s)) return t;
  t.model.fixedSeconds = s.c[0];
  t.model.commandSeconds = s.c[1];
  t.model.seekSeconds = s.c[2];
  t.model.seekRootSeconds = s.c[3];

  const ReadParts read = rateParts(t, grid, s);
  if (read.part.size() < 2) return t;
  t.solved = true;
  const LineFit profile = fitProfile(t, read);
  findSlowZones(t, grid, q, s, read, profile);
  trendAlongRun(t, q, s, iterationStamps);
  return t;
}


} // namespace report
