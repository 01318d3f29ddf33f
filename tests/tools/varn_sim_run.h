// tests/tools/varn_sim_run.h - varn-sim run as the tool tests run it: its standard error without
// its last lines, the fault rules' fire counts and the summary (checked on their own where they
// matter). For test programs built with the programs' paths (VARN_SIM).
#ifndef TESTS_TOOLS_VARN_SIM_RUN_H
#define TESTS_TOOLS_VARN_SIM_RUN_H

#include <string>
#include <vector>

#include "tests/support/subprocess.h"

namespace tools_test {

inline test_support::Result varnSim(std::vector<std::string> args) {
  args.insert(args.begin(), VARN_SIM);
  test_support::Result r = test_support::run(args, test_support::timeLimit(120));
  test_support::takeSummary(r.err);
  test_support::takeFiredCounts(r.err);
  return r;
}

} // namespace tools_test

#endif // TESTS_TOOLS_VARN_SIM_RUN_H
