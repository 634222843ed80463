// A few whole operator sessions, each from a seed of its own, played against the real dialog
// in its modal run and judged by the session checkers. Longer runs: scripts/soak.sh.
#include <gtest/gtest.h>

#include "SessionPlayer.h"
#include "WinSupport.h"

namespace {

using quorvel::winsupport::DescribeResult;
using quorvel::winsupport::PlayOptions;
using quorvel::winsupport::PlayResult;
using quorvel::winsupport::PlaySession;

class SessionTest : public testing::TestWithParam<uint32_t> {};

TEST_P(SessionTest, WhatTheScreenSaysIsWhatTheLineDid) {
  // A session that does not end is a frozen window: the whole process goes.
  quorvel::winsupport::CWatchdog watchdog(240000, "session seed " + std::to_string(GetParam()));
  PlayOptions options;
  options.seed = GetParam();
  options.steps = 36;
  options.monoMinusRawMs = quorvel::winsupport::ReadMonoMinusRawMs();
  const PlayResult result = PlaySession(options);
  ASSERT_TRUE(result.failure.empty()) << result.failure;
  EXPECT_GT(result.stepsRun, 0);
  EXPECT_FALSE(result.history.clicks.empty());
  EXPECT_TRUE(result.violations.empty()) << DescribeResult(options, result);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SessionTest, testing::Values(11u, 23u, 37u, 41u));

}  // namespace
