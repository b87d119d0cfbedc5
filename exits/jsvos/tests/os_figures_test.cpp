// The guarded arithmetic of the operating-system exit and the statement chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "os_figures.h"

namespace {

TEST(SpaceFigures, QuarterFreeAndEdges) {
  osfig::SpaceFigures f;
  constexpr uint64_t kGiB = 1ull << 30;
  ASSERT_TRUE(osfig::space_figures(4 * kGiB, kGiB, kGiB, &f));
  EXPECT_EQ(f.used_pct100, 7500);
  EXPECT_EQ(f.free_pct100, 2500);
  EXPECT_EQ(f.size_kb, 4194304u);
  EXPECT_EQ(f.used_kb, 3145728u);
  // Rounded half up: 1 of 3 KB free is 3333.33, 2 of 3 6666.67.
  ASSERT_TRUE(osfig::space_figures(3 * 1024, 1024, 1024, &f));
  EXPECT_EQ(f.free_pct100, 3333);
  ASSERT_TRUE(osfig::space_figures(3 * 1024, 2048, 2048, &f));
  EXPECT_EQ(f.free_pct100, 6667);
  // Below one KB, or nothing: no figures rather than a division by zero.
  EXPECT_FALSE(osfig::space_figures(0, 0, 0, &f));
  EXPECT_FALSE(osfig::space_figures(1023, 1023, 1023, &f));
  // Free above the size, or available above free (bad readings), never make the used figures
  // negative nor the free ones more than there is.
  ASSERT_TRUE(osfig::space_figures(1024 * 10, 1024 * 20, 1024 * 30, &f));
  EXPECT_EQ(f.used_pct100, 0);
  EXPECT_EQ(f.used_kb, 0u);
  EXPECT_EQ(f.free_kb, 10u);
  ASSERT_TRUE(osfig::space_figures(4 * kGiB, kGiB, 2 * kGiB, &f));
  EXPECT_EQ(f.used_pct100, 7500);
  EXPECT_EQ(f.free_kb, 1048576u);
  // All of an empty volume reserved: nothing used, nothing a write can take, and full.
  ASSERT_TRUE(osfig::space_figures(4 * kGiB, 4 * kGiB, 0, &f));
  EXPECT_EQ(f.used_pct100, 10000);
  EXPECT_EQ(f.used_kb, 0u);
  EXPECT_EQ(f.free_kb, 0u);
}

// Volumes past 4 TiB: their KB counts pass 32 bits, and neither sizes nor percentages wrap.
TEST(SpaceFigures, VolumesPast4TiB) {
  constexpr uint64_t kTiB = 1ull << 40;
  struct Case {
    const char* what;
    uint64_t total, total_free;
    int used_pct100;
    uint64_t size_kb, used_kb;
  } cases[] = {
      {"5 TiB, 40 % used", 5 * kTiB, 3 * kTiB, 4000, 5ull << 30, 2ull << 30},
      {"5 TiB, 89 % used", 5 * kTiB, 604731395277ull, 8900, 5ull << 30, 4778151117ull},
      {"16 TiB, full", 16 * kTiB, 0, 10000, 16ull << 30, 16ull << 30},
  };
  for (const Case& c : cases) {
    osfig::SpaceFigures f;
    ASSERT_TRUE(osfig::space_figures(c.total, c.total_free, c.total_free, &f)) << c.what;
    EXPECT_EQ(f.used_pct100, c.used_pct100) << c.what;
    EXPECT_EQ(f.free_pct100, 10000 - c.used_pct100) << c.what;
    EXPECT_EQ(f.size_kb, c.size_kb) << c.what;
    EXPECT_EQ(f.used_kb, c.used_kb) << c.what;
    EXPECT_EQ(f.used_kb + f.free_kb, f.size_kb) << c.what;
  }
}

TEST(CpuBusy, TwoReadings) {
  const int64_t second = 10000000;
  // 2 processors, one idle for the whole second: 50 percent.
  EXPECT_EQ(osfig::cpu_busy(0, 0, second, second, 2), 50);
  EXPECT_EQ(osfig::cpu_busy(5, 100, 5, 100 + second, 4), 100);
  // Equal or backward times: the failure value.
  EXPECT_EQ(osfig::cpu_busy(0, 100, 10, 100, 1), -1);
  EXPECT_EQ(osfig::cpu_busy(0, 100, 10, 50, 1), -1);
  // Idle running ahead of the clock (a reading skew) or backwards: never below 0.
  EXPECT_EQ(osfig::cpu_busy(0, 0, 3 * second, second, 1), 0);
  EXPECT_EQ(osfig::cpu_busy(second, 0, 0, second, 1), 100);
  EXPECT_EQ(osfig::cpu_busy(0, 0, second, second, 0), 0);
}

TEST(Seconds, GuardedDivisions) {
  EXPECT_EQ(osfig::whole_seconds(50, 20, 10), 3);
  EXPECT_EQ(osfig::whole_seconds(50, 20, 0), 1);
  EXPECT_EQ(osfig::whole_seconds(20, 50, 10), 1);
  EXPECT_EQ(osfig::whole_seconds(25, 20, 10), 1);
  EXPECT_DOUBLE_EQ(osfig::fraction_seconds(25, 20, 10), 0.5);
  EXPECT_DOUBLE_EQ(osfig::fraction_seconds(25, 20, -1), 1.0);
  EXPECT_DOUBLE_EQ(osfig::fraction_seconds(20, 20, 10), 1.0);
}

TEST(NumberWord, BasesByPrefix) {
  struct Case {
    const char* word;
    bool ok;
    uint64_t value;
  } cases[] = {{"512", true, 512},  {"0x200", true, 512}, {"01000", true, 512}, {"0", true, 0},
               {"abc", false, 0},   {"12x", false, 0},    {"-5", false, 0},     {"", false, 0},
               {"099", false, 0}};
  for (const Case& c : cases) {
    uint64_t v = 0;
    EXPECT_EQ(osfig::number_word(c.word, &v), c.ok) << c.word;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.word;
    }
  }
}

std::vector<unsigned char> block(const std::string& text, bool marked, int length_field = -1) {
  std::vector<unsigned char> b(8192, 0);
  size_t offset = marked ? 14 : 8;
  if (marked) b[8] = '!';
  memcpy(b.data() + offset, text.data(), text.size());
  uint16_t length = static_cast<uint16_t>(length_field >= 0 ? length_field : offset + text.size());
  memcpy(b.data() + 2, &length, 2);
  return b;
}

TEST(StatementChunks, CutAndCleaned) {
  auto b = block("SELECT 1 FROM t", true, 20);
  EXPECT_EQ(osfig::statement_chunks(b.data(), b.size()), (std::vector<std::string>{"SELECT"}));
  b = block(std::string(130, 'a'), false);
  auto chunks = osfig::statement_chunks(b.data(), b.size());
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 60u);
  EXPECT_EQ(chunks[1].size(), 60u);
  EXPECT_EQ(chunks[2].size(), 10u);
  b = block("123456789\n" + std::string(70, 'b'), false);
  chunks = osfig::statement_chunks(b.data(), b.size());
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], "123456789 ");
  EXPECT_EQ(chunks[1], std::string(60, 'b'));
  EXPECT_EQ(chunks[2], std::string(10, 'b'));
  b = block("a\"b\tc\x01" "d", false);
  EXPECT_EQ(osfig::statement_chunks(b.data(), b.size()), (std::vector<std::string>{"a'b c d"}));
  // A length at or before the text's start prints nothing; a length past the bytes read stops
  // at them.
  b = block("text", true, 14);
  EXPECT_TRUE(osfig::statement_chunks(b.data(), b.size()).empty());
  b = block("text", false, 3);
  EXPECT_TRUE(osfig::statement_chunks(b.data(), b.size()).empty());
  b = block("xyz", false, 60000);
  chunks = osfig::statement_chunks(b.data(), 11);
  EXPECT_EQ(chunks, (std::vector<std::string>{"xyz"}));
}

}  // namespace
