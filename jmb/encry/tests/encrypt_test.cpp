// Encrypted password values: the operator tool's key and values, decryption of every stored
// form, and the messages of a failing cipher.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "jcore.h"
#include "jmbencry.h"
#include "jut.h"
#include "scratch.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Runs jmbkey with the given arguments and standard input.
std::string jmbkey(const std::string& args, const std::string& input, int* status) {
  // The shell runs this command, so the single quotes let a password such as p;a}s s reach printf
  // whole, and an input that holds a single quote itself would break it. args is not quoted, which
  // rules out directory names with blanks. 2>&1 folds the tool's messages into the returned text.
  std::string command =
      "printf '%s\\n' '" + input + "' | " + jmb_test::bin_path("jmbkey") + " " + args + " 2>&1";
  return jmb_test::run_command(command, status);
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A key directory made by the tool, as an installation makes it.
std::string create_key(const std::string& name) {
  std::string dir = jmb_test::scratch_dir() + "/" + name;
  int status = -1;
  std::string out = jmbkey("create --dir " + dir, "", &status);
  EXPECT_EQ(0, status) << out;
  // create prints the path of the key file it made, and the tests rely on that file being called
  // default.key.
  EXPECT_EQ(dir + "/default.key", trimmed(out));
  return dir;
}

std::string encrypt_with_tool(const std::string& dir, const std::string& password) {
  int status = -1;
  // The password goes in on standard input, not as an argument; trimmed then drops the line end,
  // leaving the bare value for decrypt_password.
  std::string value = trimmed(jmbkey("encrypt --dir " + dir, password, &status));
  EXPECT_EQ(0, status) << value;
  return value;
}

// A std::string must not be built from a null pointer; the text (null) lets one comparison cover
// null results and prints legibly on failure.
std::string text_or_null(const char* text) { return text == nullptr ? "(null)" : text; }

TEST(Encrypted, ToolValueDecryptsToThePasswordUnderItsKeyOnly) {
  std::string dir = create_key("keys");
  struct stat info {};
  ASSERT_EQ(0, stat((dir + "/default.key").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777u);
  std::string key = jmb_test::read_file(dir + "/default.key");
  int status = -1;
  // A second create over the same directory must fail and leave the key bytes as they were, since
  // a replaced key would make values encrypted under the old one unreadable.
  jmbkey("create --dir " + dir, "", &status);
  EXPECT_NE(0, status) << "an existing key file must be refused";
  EXPECT_EQ(key, jmb_test::read_file(dir + "/default.key"));

  std::string value = encrypt_with_tool(dir, "p;a}s s");
  ASSERT_EQ(0u, value.rfind(ENCRYPTED_PASSWORD_MARKER, 0)) << value;
  jut::set_env("KEYFILE_DIR", dir);
  EXPECT_EQ("p;a}s s", text_or_null(decrypt_password(value.c_str())));

  // This directory has a key file of the same name but with a different key, so the cipher finds a
  // key and fails at authentication, not at key lookup.
  jut::set_env("KEYFILE_DIR", create_key("other"));
  CaptureStdout();
  const char* result = decrypt_password(value.c_str());
  std::string log = GetCapturedStdout();
  EXPECT_EQ(nullptr, result) << "never the encrypted text";
  EXPECT_NE(std::string::npos, log.find("DECRYPT0100T")) << log;
  EXPECT_NE(std::string::npos,
            log.find("CPH_Decrypt failed with error [" + std::to_string(CPH_E_AUTH) + "]"))
      << log;
  EXPECT_EQ(std::string::npos, log.find(value.substr(30))) << "the value stays out of the log";
}

TEST(Encrypted, ToolRefusesWhatCouldNeverBeDecrypted) {
  std::string dir = create_key("keys");
  int status = -1;
  // 150 characters is one more than decrypt_password can return, so the tool has to refuse it when
  // encrypting.
  jmbkey("encrypt --dir " + dir, std::string(150, 'x'), &status);
  EXPECT_NE(0, status);
  jmbkey("encrypt --dir " + dir + "/missing", "secret", &status);
  EXPECT_NE(0, status) << "no key is ever created on first use";
  struct stat info {};
  EXPECT_NE(0, stat((dir + "/missing/default.key").c_str(), &info));
}

TEST(Encrypted, ValuesWithoutAWholeEncryptedFormComeBackAsTheyAre) {
  const std::string marker = ENCRYPTED_PASSWORD_MARKER;
  const std::string longest(MAX_DECRYPTED_PASSWORD, 'y');
  struct Case {
    const char* what;
    const char* stored;
    const char* expected;  // null: no password
    const char* logged;    // expected in the standard output log, or null for nothing
  } cases[] = {
      {"null", nullptr, nullptr, nullptr},
      {"empty", "", nullptr, nullptr},
      {"the marker alone is not decrypted", marker.c_str(), marker.c_str(), nullptr},
      {"a plain password", "plain pw", "plain pw", nullptr},
      {"a plain password of the longest length", longest.c_str(), longest.c_str(), nullptr},
  };
  // No key was made in this directory, so a call into the cipher would fail and log; the empty log
  // below shows that these values never get that far.
  jut::set_env("KEYFILE_DIR", jmb_test::make_dir("nokey"));
  for (const Case& c : cases) {
    CaptureStdout();
    const char* result = decrypt_password(c.stored);
    std::string log = GetCapturedStdout();
    EXPECT_EQ(text_or_null(c.expected), text_or_null(result)) << c.what;
    EXPECT_EQ("", log) << c.what;
  }
  // Both results point at the same buffer, so the second call overwrites the first text: a caller
  // has to copy a result it needs beyond the next call.
  const char* first = decrypt_password("first");
  const char* second = decrypt_password("second");
  EXPECT_EQ(first, second) << "one buffer per program";
  EXPECT_STREQ("second", first);

  // Text before the marker is still a value for the cipher, which refuses it.
  std::string prefixed = "x" + marker + "default:AAAA";
  CaptureStdout();
  EXPECT_EQ(nullptr, decrypt_password(prefixed.c_str()));
  EXPECT_NE(std::string::npos, GetCapturedStdout().find("DECRYPT0100T"));

  // 150 characters do not fit: refused, never cut.
  std::string too_long(MAX_DECRYPTED_PASSWORD + 1, 'y');
  // The refusal for length is looked for on standard error, whereas the cipher's failure above
  // goes to standard output.
  CaptureStderr();
  EXPECT_EQ(nullptr, decrypt_password(too_long.c_str()));
  EXPECT_NE(std::string::npos, GetCapturedStderr().find("DECRYPT0101"));
}

TEST(Encrypted, EncryptPasswordRoundTripAndItsFailure) {
  jut::set_env("KEYFILE_DIR", create_key("keys"));
  char* value = encrypt_password("x y");
  ASSERT_NE(nullptr, value);
  EXPECT_EQ(0u, std::string(value).rfind(ENCRYPTED_PASSWORD_MARKER, 0));
  EXPECT_STREQ("x y", decrypt_password(value));
  // The encrypted value belongs to the caller and is released with CPH_Free, unlike the shared
  // buffer behind decrypt_password.
  CPH_Free(value);
  clear_password_buffers();

  // The longest password that can be read back is encrypted; one more character is refused.
  std::string longest(MAX_DECRYPTED_PASSWORD, 'p');
  value = encrypt_password(longest.c_str());
  ASSERT_NE(nullptr, value);
  EXPECT_EQ(longest, decrypt_password(value));
  CPH_Free(value);
  CaptureStderr();
  EXPECT_EQ(nullptr, encrypt_password((longest + "p").c_str()));
  EXPECT_NE(std::string::npos, GetCapturedStderr().find("ENCRYPT0101"));

  CaptureStdout();
  EXPECT_EQ(nullptr, encrypt_password(nullptr));
  EXPECT_EQ(nullptr, encrypt_password(""));
  EXPECT_EQ("", GetCapturedStdout());

  // With no key directory set the cipher cannot reach a key, and the log must carry its error
  // number.
  jut::unset_env("KEYFILE_DIR");
  CaptureStdout();
  EXPECT_EQ(nullptr, encrypt_password("x y"));
  std::string log = GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find("ENCRYPT0100T")) << log;
  EXPECT_NE(std::string::npos,
            log.find("CPH_Encrypt failed with error [" + std::to_string(CPH_E_NO_KEYDIR) + "]"))
      << log;
}

}  // namespace
