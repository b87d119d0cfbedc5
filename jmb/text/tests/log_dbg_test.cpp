// Debug allocator: guard sizes, overrun reports, releases with and without the block, and the
// UTF-8 / UTF-16 conversions beside it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "jmbutil.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(LogDebugAllocator, GuardBytesFollowTheData) {
  struct Case {
    int size;
    unsigned flags;
    int allocated;
    int guard;
  } cases[] = {{12, 0, 16, 4}, {13, 0, 32, 19}, {12, DBG_EXACT, 12, 0}, {0, 0, 16, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    int allocated = -1;
    auto* block = static_cast<unsigned char*>(dbg_raw_alloc(c.size, &allocated, c.flags));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(allocated, c.allocated);
    for (int i = c.size; i < c.size + c.guard; ++i) EXPECT_EQ(block[i], 0xEF) << i;
    dbg_raw_free(block, c.flags);
  }
  // A size whose rounding would overflow is refused, not wrapped around.
  EXPECT_EQ(dbg_raw_alloc(INT32_MAX - 3, nullptr, 0), nullptr);
}

TEST(LogDebugAllocator, OverrunIsReportedWhenTheBlockIsReleased) {
  GchainAnchor chain{};
  char* text = nullptr;
  dbg_alloc(&chain, reinterpret_cast<void**>(&text), 13, DBG_ZERO, __FILE__, __LINE__, "thirteen");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(chain.count, 1);
  text[13] = 'X';  // one byte past the data
  CaptureStderr();
  dbg_free(&chain, reinterpret_cast<void**>(&text), 0, __FILE__, __LINE__, "text");
  std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("UTT5500E "), std::string::npos) << err;
  EXPECT_NE(err.find("Memory overrun-    19 bytes ->58EFEFEF EFEFEFEF"), std::string::npos) << err;
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(chain.count, 0);
}

TEST(LogDebugAllocator, ReleasesWithAndWithoutTheBlock) {
  GchainAnchor chain{};
  void* a = nullptr;
  void* b = nullptr;
  dbg_alloc(&chain, &a, 8, 0, __FILE__, __LINE__, "a");
  dbg_alloc(&chain, &b, 8, DBG_LINK_FRONT, __FILE__, __LINE__, "b");
  // The front flag put b first; untracking and relinking it puts it back there.
  DbgRecord* rb = dbg_untrack(&chain, b);
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(chain.count, 1);
  dbg_relink(&chain, rb);
  EXPECT_EQ(gchainFirst(&chain), rb);
  // Record only: the block stays the caller's.
  void* kept = a;
  dbg_free(&chain, &a, DBG_KEEP_BLOCK, __FILE__, __LINE__, "a");
  EXPECT_EQ(a, kept);
  EXPECT_EQ(chain.count, 1);
  memset(kept, 0, 8);  // still allocated
  dbg_raw_free(kept, 0);
  // Record and block.
  void* c = dbg_alloc(&chain, nullptr, 4, 0, __FILE__, __LINE__, "c");
  void* owner = c;
  dbg_free(&chain, &owner, DBG_KEEP_BLOCK | DBG_FREE_BLOCK, __FILE__, __LINE__, "c");
  EXPECT_EQ(owner, nullptr);
  // An untracked block is still released, with a warning.
  CaptureStderr();
  void* loose = dbg_raw_alloc(4, nullptr, 0);
  dbg_free(&chain, &loose, 0, "caller.cpp", 77, "loose");
  std::string err = GetCapturedStderr();
  EXPECT_EQ(err, "");  // a warning goes to standard output only
  EXPECT_EQ(loose, nullptr);
  dbg_free(&chain, &b, 0, __FILE__, __LINE__, "b");
  EXPECT_EQ(chain.count, 0);
}

TEST(LogDebugAllocator, ReportAllToAStreamAndFreeAll) {
  GchainAnchor chain{};
  char* s = dbg_strdup(&chain, nullptr, "hello", 0, __FILE__, __LINE__, "strlen(s)+1");
  EXPECT_STREQ(s, "hello");
  s[6] = '!';
  debug_levels[8] = 1;
  FILE* report = tmpfile();
  dbg_set_report_stream(report);
  dbg_alloc(&chain, nullptr, 3, 0, __FILE__, __LINE__, "three");
  FILE* keep = fdopen(dup(fileno(report)), "r");
  dbg_report_all(&chain);  // closes the report stream
  rewind(keep);
  char buf[512] = "";
  size_t n = fread(buf, 1, sizeof buf - 1, keep);
  fclose(keep);
  std::string text(buf, n);
  EXPECT_NE(text.find("-+ malloc "), std::string::npos) << text;
  EXPECT_NE(text.find("bytes ->strlen(s)+1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("=== memory overrun-    10 bytes ->"), std::string::npos) << text;
  EXPECT_NE(text.find("->three\n"), std::string::npos) << text;
  debug_levels[8] = 0;
  CaptureStderr();
  dbg_free_all(&chain);
  GetCapturedStderr();
  EXPECT_EQ(chain.count, 0);
}

TEST(LogDebugAllocator, Utf8AndUtf16Conversions) {
  const char* text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a, e acute, euro, emoji
  const char16_t* wide = utf8_to_wide(text);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), u"a\u00e9\u20ac\U0001F600");
  EXPECT_STREQ(wide_to_utf8(wide), text);
  EXPECT_EQ(utf8_to_wide("\xff"), nullptr);
  EXPECT_EQ(utf8_to_wide(std::string(1000, 'x').c_str()), nullptr);  // no room for the end
  EXPECT_NE(utf8_to_wide(std::string(999, 'x').c_str()), nullptr);
}

}  // namespace
