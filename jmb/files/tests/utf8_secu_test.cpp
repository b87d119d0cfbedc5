// Text conversion through the locale, and security descriptors as modes and groups.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "jmbsecu.h"
#include "jmbutf8.h"
#include "jmbutil.h"
#include "jut.h"
#include "scratch.h"

namespace {

TEST(Utf8, ConvertsThroughTheLocaleAndUtf16) {
  // The tests run under C.UTF-8: the locale's page is UTF-8 itself.
  char name[32];
  ASSERT_GT(get_codepage_name(name, sizeof name), 0);
  EXPECT_STREQ(name, "UTF-8");
  std::string text = "caf\xC3\xA9 \xF0\x9F\x98\x80";
  char out[64];
  EXPECT_EQ(local_to_utf8(out, sizeof out, text.data(), static_cast<int>(text.size()), 0),
            static_cast<int>(text.size()));
  EXPECT_EQ(std::string(out, text.size()), text);
  EXPECT_EQ(utf8_to_local(out, sizeof out, "", 0), 0);

  std::u16string units = utf8_to_utf16(text);
  EXPECT_EQ(units, u"caf\u00E9 \U0001F600");
  EXPECT_EQ(utf16_to_utf8(units), text);
  int n = utf16_to_utf8(out, sizeof out, reinterpret_cast<const char*>(units.data()),
                        static_cast<int>(units.size() * 2), 0x4000);
  EXPECT_EQ(std::string(out, n), text);
  // A lone surrogate becomes one substitute in the whole-text form.
  std::u16string broken = u"a";
  broken += char16_t(0xDC01);
  EXPECT_EQ(utf16_to_utf8(broken), "a\xEF\xBF\xBD");
}

// A character the conversion cannot read or write (here any non-ASCII one, under the C
// locale, whose page is ASCII) never gives the count of a text cut before it: it becomes
// U+FFFD when the caller asks for substitutes, else the whole conversion fails. So does a text
// that does not fit.
TEST(Utf8, ACharacterThatCannotBeConvertedNeverCutsTheText) {
  const std::string saved = jut::get_env("LC_ALL").value_or("");
  jut::set_env("LC_ALL", "C");
  process_locale().Release();
  const std::string text = "Login failed for user 'Jos\xC3\xA9'. [CLIENT: 10.1.1.1]";
  const int size = static_cast<int>(text.size());
  char out[256];
  EXPECT_EQ(local_to_utf8(out, sizeof out, text.data(), size, 0), 0);
  int n = local_to_utf8(out, sizeof out, text.data(), size, LCL2_OPT_SUBSTITUTE);
  EXPECT_EQ(std::string(out, std::max(n, 0)),
            "Login failed for user 'Jos\xEF\xBF\xBD\xEF\xBF\xBD'. [CLIENT: 10.1.1.1]");
  EXPECT_EQ(utf8_to_local(out, sizeof out, text.data(), size), 0);
  jut::set_env("LC_ALL", saved);
  process_locale().Release();

  EXPECT_EQ(local_to_utf8(out, 10, text.data(), size, LCL2_OPT_SUBSTITUTE), 0) << "too long";
  const std::u16string broken = u"ab" + std::u16string(1, char16_t(0xDC01)) + u"cd";
  const int bytes = static_cast<int>(broken.size() * 2);
  const char* units = reinterpret_cast<const char*>(broken.data());
  EXPECT_EQ(utf16_to_utf8(out, sizeof out, units, bytes, 0), 0);
  n = utf16_to_utf8(out, sizeof out, units, bytes, LCL2_OPT_SUBSTITUTE);
  EXPECT_EQ(std::string(out, std::max(n, 0)), "ab\xEF\xBF\xBD" "cd");
}

TEST(Utf8, VerboseTraceMasksSecrets) {
  std::string text = "UID=sa;PASSWORD=topsecret";
  char out[64];
  verbose_switch = 1;
  testing::internal::CaptureStdout();
  local_to_utf8(out, sizeof out, text.data(), static_cast<int>(text.size()), 0);
  std::string log = testing::internal::GetCapturedStdout();
  verbose_switch = 0;
  EXPECT_NE(log.find("TRC1:Parm - srclen:<25>"), std::string::npos) << log;
  EXPECT_NE(log.find("TRC1:Bytes converted: <25>"), std::string::npos) << log;
  EXPECT_EQ(log.find("topsecret"), std::string::npos) << log;
}

TEST(SecurityDescriptor, UserAndSharedObjects) {
  SECURITY_DESCRIPTOR* sd = nullptr;
  ASSERT_EQ(make_user_sd(&sd, nullptr), 0);
  ASSERT_NE(sd, nullptr);
  EXPECT_EQ(sd->mode, 0600u);
  EXPECT_EQ(sd->owner, geteuid());

  testing::internal::CaptureStderr();
  EXPECT_EQ(make_user_sd(&sd, "no_such_account_xq"), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unable to check account info: 'no_such_account_xq'. Error 1332"),
            std::string::npos)
      << err;

  jut::unset_env(SHARED_GROUP_SETTING);
  ASSERT_EQ(make_shared_object_sd(&sd), 0);
  EXPECT_EQ(sd->mode, 0600u);
  EXPECT_EQ(sd->group, static_cast<gid_t>(-1));

  jut::set_env(SHARED_GROUP_SETTING, std::to_string(getegid()));
  ASSERT_EQ(make_shared_object_sd(&sd), 0);
  EXPECT_EQ(sd->mode, 0660u);
  EXPECT_EQ(sd->group, getegid());
  std::string path = jmb_test::scratch_dir() + "/shared.obj";
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(apply_security_descriptor(fd, sd), 0);
  struct stat st{};
  ASSERT_EQ(fstat(fd, &st), 0);
  close(fd);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, getegid());

  jut::set_env(SHARED_GROUP_SETTING, "no_such_group_xq");
  testing::internal::CaptureStderr();
  EXPECT_EQ(make_shared_object_sd(&sd), SD_ERROR_NONE_MAPPED);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(sd, nullptr);
  jut::unset_env(SHARED_GROUP_SETTING);
}

}  // namespace
