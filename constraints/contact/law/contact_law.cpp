#include "constraints/contact/law/contact_law.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/body_loads.h"
#include "constraints/contact/common/contact_tuning.h"
#include "model/model_classes.h"

namespace vorbix {

namespace {

// Value of a time function at the time the step is solved for (its end, as the loads take
// it); false when it has no values or fails.
bool timeValue(const ctime_function* f, double* out) {
  if (f == nullptr || f->time_values.empty()) return false;
  return evaluateTimeFunction(f->type, static_cast<int32_t>(f->time_values.size()), f->time_values.data(), out, 1) != 0;
}

double valueAt(const std::vector<double>& v, std::size_t i) { return i < v.size() ? v[i] : 0.0; }

}  // namespace

ContactSetParameters readContactSet(const cboundary_condition& condition, int32_t set) {
  ContactSetParameters p;
  p.set = set;
  double a = 1.0;
  if (condition.activetime && !condition.activetime->time_values.empty()) {
    double value = 0.0;
    a = timeValue(condition.activetime.get(), &value) && value > 0.0 ? value : 0.0;
  }
  if (a > 0.0) {
    double value = 1.0;
    if (timeValue(condition.time.get(), &value)) a = value;
  }
  p.loadFactor = a;
  p.active = a > 0.0;
  const std::vector<double>& v = condition.type_values;
  p.bits = static_cast<int32_t>(valueAt(v, 0));
  p.penalty = valueAt(v, 1);
  p.friction = valueAt(v, 2) < 0.0 ? -valueAt(v, 2) * a : valueAt(v, 2);
  p.thermal = valueAt(v, 3);
  p.heatFraction = valueAt(v, 4);
  if (v.size() > 5) {
    p.electric = valueAt(v, 6);
    p.magnetic = valueAt(v, 7);
    const ContactTuning& t = kContactTuning;
    const double s = valueAt(v, 8);
    p.toleranceFactor = std::fabs(s) < t.setValueGiven         ? t.toleranceFactorDefault
                        : std::fabs(s) > t.toleranceFactorMost ? t.toleranceFactorMost * (s < 0 ? -1.0 : 1.0)
                                                               : s;
    const double open = valueAt(v, 9);
    p.openGap = std::fabs(open) < t.setValueGiven ? t.openGapDefault : open;
    p.stabilisation = valueAt(v, 10);
  }
  if ((p.bits & 16) != 0 && v.size() >= 6) {
    double value = 0.0;
    if (timeValue(condition.auxtime.get(), &value)) p.auxiliary = value;
  }
  return p;
}

// blend(a, b) = min(a, b) f(log10(max(a, b) / min(a, b))), f piecewise linear through the table
// below: two equal stiffnesses give 1.25 times the value, the softer body leads where they differ.
double blendStiffness(double a, double b) {
  const ContactTuning& t = kContactTuning;
  a = std::fabs(a);
  b = std::fabs(b);
  if (a < t.noStiffness) a = t.blendStandIn * b;
  if (b < t.noStiffness) b = t.blendStandIn * a;
  const double low = std::min(a, b);
  const double high = std::max(a, b);
  if (low <= 0.0) return 0.0;
  static constexpr double x[] = {0.0, 1.69, 2.0, 3.0, 5.0};    // log10 of the stiffness ratio
  static constexpr double y[] = {1.25, 1.0, 1.25, 1.5, 2.5};  // factor on the softer stiffness
  const double r = std::log10(high / low);
  double f = y[4];
  if (r <= x[0]) {
    f = y[0];
  } else {
    for (int i = 0; i < 4; ++i) {
      if (r <= x[i + 1]) {
        f = y[i] + (y[i + 1] - y[i]) * (r - x[i]) / (x[i + 1] - x[i]);
        break;
      }
    }
  }
  return low * f;
}

// Ff = ks s (s <= s0 ag), Fmax (s >= s1 ag), Fmax (s0 + b u - b u^2 / 2) between, u = (s - s0 ag) / (b ag),
// with ks = stickSpring k, Fmax = mu Fn, ag = Fmax / ks, s0 = stickEnd, s1 = slideStart, b = s1 - s0.
FrictionResult frictionState(double mu, double normalForce, double penalty, double slip) {
  const ContactTuning& t = kContactTuning;
  // The width of the blend band, slideStart - stickEnd, written out: the difference of the two
  // doubles is not the double nearest 0.2.
  constexpr double band = 0.2;
  FrictionResult r;
  if (mu <= 0.0) return r;
  r.state = 4;
  const double spring = t.stickSpring * std::max(penalty, 0.0);
  const double fmax = mu * std::max(normalForce, 0.0);
  const double ag = spring > 0.0 ? fmax / spring : 0.0;
  r.slope = r.secant = spring;
  if (ag <= 0.0) return r;
  slip = std::max(slip, 0.0);
  r.slideSlip = t.slideStart * ag;
  if (slip <= t.stickEnd * ag) {
    r.force = spring * slip;
  } else if (slip >= t.slideStart * ag) {
    r.state = 3;
    r.force = fmax;
    r.slope = 0.0;
    r.normalSlope = mu;
  } else {
    const double u = (slip - t.stickEnd * ag) / (band * ag);
    r.force = fmax * (t.stickEnd + band * u - 0.5 * band * u * u);
    r.slope = spring * (1.0 - u);
    r.normalSlope = mu * (t.stickEnd * u + 0.5 * band * u * u);
  }
  if (slip > 0.0) r.secant = r.force / slip;
  return r;
}

double stickPenalty(bool face, double k) { return face ? kContactTuning.faceStickFactor * k : k; }

// Fn = k |g| (g <= 0), 0 (g > 0), -k g (g > 0, held closed); d Fn / d(-g) = k where the force
// follows the gap, 0 at an open gap in a dynamic stage.
NormalSpring normalSpring(double k, double g, bool heldClosed, bool openedAgain, bool dynamic) {
  NormalSpring s;
  const bool open = g > 0.0 && !heldClosed;
  s.force = g > 0.0 ? (heldClosed ? -k * g : 0.0) : k * std::fabs(g);
  s.stiffness = openedAgain || (dynamic && open) ? 0.0 : k;
  return s;
}

int32_t clampPartitionWeights(double* w, int32_t count) {
  // Weights that sum to 1 within this are left as they are (round-off of a point on the face).
  constexpr double sumSlack = 1e-7;
  int32_t limited = 0;
  double sum = 0.0;
  double free = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    if (w[i] < 0.0 || w[i] > 1.0) {
      w[i] = std::clamp(w[i], 0.0, 1.0);
      ++limited;
    } else {
      free += w[i];
    }
    sum += w[i];
  }
  const double c = 1.0 - sum;
  if (std::fabs(c) > sumSlack && free != 0.0) {
    for (int32_t i = 0; i < count; ++i) {
      if (w[i] > 0.0 && w[i] < 1.0) w[i] *= 1.0 + c / free;
    }
  }
  return limited;
}

}  // namespace vorbix
