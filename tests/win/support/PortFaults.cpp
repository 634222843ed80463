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
  // A plan by the clock: how long its calls fail, and until when once the first came.
  DWORD failingMs = 0;
  ULONGLONG failsUntil = 0;
  bool planned = false;
  std::vector<ULONGLONG> calls;
};

// A new plan for an operation, its failures so far kept.
Plan Planned(DWORD code, int injected) {
  Plan plan;
  plan.code = code;
  plan.injected = injected;
  plan.planned = true;
  return plan;
}

// With g_lock held. Whether this call of a planned operation fails.
bool Fails(Plan& plan, ULONGLONG now) {
  if (plan.failingMs == 0) {
    if (plan.left == 0) return false;
    if (plan.left > 0) --plan.left;
    return true;
  }
  if (plan.failsUntil == 0) plan.failsUntil = now + plan.failingMs;
  return now < plan.failsUntil;
}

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
  Plan& plan = PlanOf(op);
  plan = Planned(code, plan.injected);
  plan.left = times;
}

void CFaultInjector::FailFor(PortOp op, DWORD code, DWORD ms) {
  std::lock_guard<std::mutex> hold(g_lock);
  Plan& plan = PlanOf(op);
  plan = Planned(code, plan.injected);
  plan.failingMs = ms;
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

std::vector<ULONGLONG> CFaultInjector::CallTimes(PortOp op) const {
  std::lock_guard<std::mutex> hold(g_lock);
  return PlanOf(op).calls;
}

bool CFaultInjector::Inject(PortOp op, const PortCall& /*call*/, DWORD& result) {
  const ULONGLONG now = GetTickCount64();
  std::lock_guard<std::mutex> hold(g_lock);
  Plan& plan = PlanOf(op);
  if (!plan.planned) return false;
  plan.calls.push_back(now);
  if (!Fails(plan, now)) return false;
  ++plan.injected;
  result = plan.code;
  return true;
}

}  // namespace quorvel::winsupport
