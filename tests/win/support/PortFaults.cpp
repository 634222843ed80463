#include "PortFaults.h"

#include <array>
#include <mutex>
#include <numeric>

namespace quorvel::winsupport {

namespace {

struct Plan {
  DWORD code = 0;
  int left = 0;
  int injected = 0;
};

// The plans are read from the listener thread.
std::mutex g_lock;
std::array<Plan, static_cast<std::size_t>(PortOp::Count)> g_plans;

Plan& PlanOf(PortOp op) { return g_plans[static_cast<std::size_t>(op)]; }

}  // namespace

CFaultInjector::CFaultInjector() {
  Clear();
  m_previous = SetPortFaultHook(&CFaultInjector::Inject);
}

CFaultInjector::~CFaultInjector() {
  SetPortFaultHook(m_previous);
  Clear();
}

void CFaultInjector::Fail(PortOp op, DWORD code, int times) {
  std::lock_guard<std::mutex> hold(g_lock);
  PlanOf(op).code = code;
  PlanOf(op).left = times;
}

void CFaultInjector::Clear() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_plans.fill(Plan{});
}

int CFaultInjector::Injected() const {
  std::lock_guard<std::mutex> hold(g_lock);
  return std::accumulate(g_plans.begin(), g_plans.end(), 0,
                         [](int sum, const Plan& plan) { return sum + plan.injected; });
}

int CFaultInjector::Injected(PortOp op) const {
  std::lock_guard<std::mutex> hold(g_lock);
  return PlanOf(op).injected;
}

bool CFaultInjector::Inject(PortOp op, const PortCall& /*call*/, DWORD& result) {
  std::lock_guard<std::mutex> hold(g_lock);
  Plan& plan = PlanOf(op);
  if (plan.left == 0) return false;
  if (plan.left > 0) --plan.left;
  ++plan.injected;
  result = plan.code;
  return true;
}

}  // namespace quorvel::winsupport
