/*
 * Tests for gfx::AdmitPictureSize, which accepts or refuses a width, height and memory need before
 * any picture is decoded. Verdict turns each outcome into a string, and both tests compare its
 * start with the expected text. ScopedAvailableMemory fixes the free memory the check sees, so
 * results do not depend on the machine.
 */
#include "gfx/admission.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// ImageTooLarge is caught before gfx::Error so the two kinds of refusal read differently; with
// bytes left at 0, the later test expects 4 bytes per pixel (2000 x 2000 needs 16 MB).
std::string Verdict(qint64 w, qint64 h, double bytes = 0) {
  try {
    gfx::AdmitPictureSize(w, h, bytes);
    return "admitted";
  } catch (const gfx::ImageTooLarge& e) {
    return std::string("too large: ") + e.what();
  } catch (const gfx::Error& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace

TEST(Admission, PixelCapAndMemoryDecideTogether) {
  const testutil::ScopedAvailableMemory memory(qint64(8) << 30);  // 8 GB free
  const struct {
    qint64 w, h;
    double bytes;
    const char* expected;
  } cases[] = {
      // Medium-format and stitched photos are real: 150 MP and just under the cap pass.
      {15000, 10000, 0, "admitted"},
      {20000, 15000, 0, "admitted"},
      {20000, 15001, 0,
       "too large: The image is too large to open: 20000 x 15001 pixels (301 "
       "megapixels); the largest picture this program opens has 300 megapixels"},
      // Header claims far past 32-bit products are answered, not overflowed.
      {4294967295, 4294967295, 0, "too large: The image is too large to open: 4294967295 x"},
      // Within the cap, the memory the caller needs decides.
      {10000, 10000, 9.0 * (1 << 30),
       "too large: The image is too large to open: 10000 x 10000 pixels need 9.0 GB of memory, "
       "and only 8.0 GB are available"},
      {0, 10, 0, "error: Invalid image size 0 x 10"},
      {10, -3, 0, "error: Invalid image size 10 x -3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    const std::string verdict = Verdict(c.w, c.h, c.bytes);
    // rfind at position 0 is a prefix test, so an expected text may stop partway through the
    // message.
    EXPECT_EQ(verdict.rfind(c.expected, 0), 0u) << verdict;
  }
}

TEST(Admission, LittleFreeMemoryRefusesEvenSmallPictures) {
  const testutil::ScopedAvailableMemory memory(10 << 20);       // 10 MB free
  // 1000 x 1000 x 4 bytes is 4 MB, which fits in 10 MB.
  EXPECT_EQ(Verdict(1000, 1000), "admitted");  // 4 MB
  EXPECT_EQ(Verdict(2000, 2000)
                .rfind("too large: The image is too large to open: 2000 x 2000 "
                       "pixels need 16 MB of memory, and only 10 MB",
                       0),
            0u)
      << Verdict(2000, 2000);
}
