// The engine's correctly rounded functions against MPFR. The cases live in
// correctly_rounded/, one file per group of functions.
#include "MpfrReference.h"

#include <mathparser/internal/CorrectlyRounded.h>

#include <gtest/gtest.h>

TEST(CorrectlyRounded, ReferenceRoundsAtTheDoublesPrecision) {
    EXPECT_EQ(MpfrReference::log(1.0), 0.0);
    EXPECT_EQ(MpfrReference::pow(2.0, -1074.0), 0x1p-1074);
    EXPECT_EQ(MpfrReference::pow(2.0, -1075.0), 0.0); // a tie rounds to even
    EXPECT_EQ(MpfrReference::ulpsApart(1.0, 0x1.0000000000001p0), 1u);
}
