#include "constraints/contact/law/contact_law.h"

#include <algorithm>
#include <cmath>

#include "analysis_data/body_loads.h"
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
    const double s = valueAt(v, 8);
    p.toleranceFactor = std::fabs(s) < 1e-7 ? 1e-4 : std::fabs(s) > 2.0 ? 2.0 * (s < 0 ? -1.0 : 1.0) : s;
    const double open = valueAt(v, 9);
    p.openGap = std::fabs(open) < 1e-7 ? 0.1 : open;
    p.stabilisation = valueAt(v, 10);
  }
  if ((p.bits & 16) != 0 && v.size() >= 6) {
    double value = 0.0;
    if (timeValue(condition.auxtime.get(), &value)) p.auxiliary = value;
  }
  return p;
}

double blendStiffness(double a, double b) {
  a = std::fabs(a);
  b = std::fabs(b);
  if (a < 1e-10) a = 1000.0 * b;
  if (b < 1e-10) b = 1000.0 * a;
  const double low = std::min(a, b);
  const double high = std::max(a, b);
  if (low <= 0.0) return 0.0;
  static constexpr double x[] = {0.0, 1.69, 2.0, 3.0, 5.0};
  static constexpr double y[] = {1.25, 1.0, 1.25, 1.5, 2.5};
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

FrictionResult frictionState(double mu, double normalForce, double penalty, double slip) {
  FrictionResult r;
  if (mu <= 0.0) return r;
  r.state = 4;
  const double spring = 0.01 * std::max(penalty, 0.0);
  const double fmax = mu * std::max(normalForce, 0.0);
  const double ag = spring > 0.0 ? fmax / spring : 0.0;
  r.slope = r.secant = spring;
  if (ag <= 0.0) return r;
  slip = std::max(slip, 0.0);
  r.slideSlip = 1.1 * ag;
  if (slip <= 0.9 * ag) {
    r.force = spring * slip;
  } else if (slip >= 1.1 * ag) {
    r.state = 3;
    r.force = fmax;
    r.slope = 0.0;
  } else {
    const double u = (slip - 0.9 * ag) / (0.2 * ag);
    r.force = fmax * (0.9 + 0.2 * u - 0.1 * u * u);
    r.slope = spring * (1.0 - u);
  }
  if (slip > 0.0) r.secant = r.force / slip;
  return r;
}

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
  if (std::fabs(c) > 1e-7 && free != 0.0) {
    for (int32_t i = 0; i < count; ++i) {
      if (w[i] > 0.0 && w[i] < 1.0) w[i] *= 1.0 + c / free;
    }
  }
  return limited;
}

}  // namespace vorbix
