// The settings file the maintenance tests start from, and how its sections read.
#pragma once

#include <string>

namespace vormel::testing {

inline constexpr char kPass[] = "Pass Word";
inline const std::string kIni =
    "[global]\r\npass=Pass Word\r\n"
    "[counter]\r\nalpha=5\r\nneg=-7\r\n"
    "[desc]\r\nalpha=Alpha,1999/01/01\r\nneg=Neg,1999/01/02\r\n";
inline const std::string kSlots = "alpha=5;neg=-7;";
inline const std::string kCounter = "alpha=5;neg=-7;";
inline const std::string kDesc = "alpha=Alpha,1999/01/01;neg=Neg,1999/01/02;";

}  // namespace vormel::testing
