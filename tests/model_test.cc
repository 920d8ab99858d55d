#include <gtest/gtest.h>

#include "model/thistle_state.h"

TEST(Placeholder, Builds) { EXPECT_EQ(Cthistle_state::val_to_bit(80), 3); }
