// Unicode's simple case foldings, sorted by code point.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaron::detail {

struct CaseFoldPair {
  std::int32_t from, to;
};

extern const CaseFoldPair kCaseFold[];
extern const std::size_t kCaseFoldCount;

}  // namespace tessaron::detail
