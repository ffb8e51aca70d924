// Checks a lifecycle's table of steps against the list of legal ones: every pair of
// states not listed must be refused.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

template <typename State>
void expectLegalStepsExactly(const std::vector<State>& states,
                             const std::vector<std::pair<State, State>>& legal) {
  for (State from : states) {
    for (State to : states) {
      const bool listed = std::find(legal.begin(), legal.end(), std::pair{from, to}) != legal.end();
      EXPECT_EQ(isLegalStep(from, to), listed) << stateName(from) << " -> " << stateName(to);
    }
  }
}
