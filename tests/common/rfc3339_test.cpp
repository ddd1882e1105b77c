/*
 * Reads timestamps and writes them back in UTC, which shows offsets, fractions and calendar limits
 * in one table.
 */
#include "common/rfc3339.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

TEST(RFC3339, ReadsOffsetsAndFractionsAndWritesUTC) {
  // The offset is subtracted: 23:30 at -02:30 becomes 02:00 on the next day. Fractions are cut,
  // not rounded, after six digits. The year limits apply to the text as written, so 9999 with
  // -01:00 reads and comes out in year 10000.
  struct Case {
    const char* in;
    const char* out;  // nullptr: does not read
  } cases[] = {
      {"2026-03-04T10:00:00Z", "2026-03-04T10:00:00Z"},
      {"2026-03-04t10:00:00z", "2026-03-04T10:00:00Z"},
      {"2026-03-04T10:00:00.5+01:00", "2026-03-04T09:00:00.5Z"},
      {"2026-03-04T23:30:00-02:30", "2026-03-05T02:00:00Z"},
      {"2026-03-04T10:00:00.123456789123Z", "2026-03-04T10:00:00.123456Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
      {"2023-02-29T00:00:00Z", nullptr},
      {"2026-03-04T10:00:00", nullptr},
      {"2026-03-04 10:00:00Z", nullptr},
      {"2026-03-04T24:00:00Z", nullptr},
      {"2026-03-04T10:00:00.Z", nullptr},
      {"2026-03-04T10:00:00Z ", nullptr},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
      {"9999-12-31T23:30:00-01:00", "10000-01-01T00:30:00Z"},
      {"1677-09-21T00:00:00Z", "1677-09-21T00:00:00Z"},
      {"0000-12-31T00:00:00Z", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.in);
    if (!c.out) {
      EXPECT_FALSE(t) << c.in;
      // A refused text has no value to format.
      continue;
    }
    ASSERT_TRUE(t) << c.in;
    EXPECT_EQ(formatRFC3339(*t), c.out) << c.in;
  }
}

}  // namespace
}  // namespace tessaron
