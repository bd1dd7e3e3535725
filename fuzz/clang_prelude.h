// Included first in every fuzzer: lets clang 14 compile GCC 12's <expected> and <variant> alike.
// <expected> asks for the C++20 concepts level (202002) that clang 14 does not yet announce; at
// that level <variant> uses conditionally trivial destructors, which clang 14 cannot compile. So
// <variant> comes in at clang's own level and only <expected> sees the higher one.
#pragma once

#include <variant>

#pragma push_macro("__cpp_concepts")
#undef __cpp_concepts
#define __cpp_concepts 202002L
#include <expected>
#pragma pop_macro("__cpp_concepts")
