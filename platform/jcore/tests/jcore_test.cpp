// Cipher functions: round trips under a key file, the key file's creation, and each way a
// value or a key file can fail.
#include "jcore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "jut.h"
#include "planted.h"
#include "scratch.h"

namespace {

std::string make_key_dir(const std::string& name) {
  std::string dir = jmb_test::make_dir(name);
  EXPECT_EQ(CPH_OK, CPH_CreateKeyFile(dir.c_str(), "default", "default", nullptr, 0));
  return dir;
}

// Encrypts under the key in dir; the value as a string.
std::string encrypt_in(const std::string& dir, const std::string& clear) {
  jut::set_env("KEYFILE_DIR", dir);
  char* out = nullptr;
  int length = 0;
  EXPECT_EQ(CPH_OK, CPH_Encrypt(clear.data(), static_cast<int>(clear.size()), &out, &length,
                                "default", "default"));
  std::string value(out, length);
  EXPECT_EQ(strlen(out), static_cast<size_t>(length));
  CPH_Free(out);
  return value;
}

// Decrypts under the key in dir: the result code, and the clear text in *clear.
int decrypt_in(const std::string& dir, const std::string& value, std::string* clear) {
  jut::set_env("KEYFILE_DIR", dir);
  char* out = nullptr;
  int length = -1;
  int result = CPH_Decrypt(value.data(), static_cast<int>(value.size()), &out, &length);
  if (result == CPH_OK) {
    clear->assign(out, length);
    EXPECT_EQ('\0', out[length]);
  } else {
    EXPECT_EQ(nullptr, out);
  }
  CPH_Free(out);
  return result;
}

TEST(Cipher, RoundTripGivesTheBytesBackUnderAFreshNonceEachTime) {
  std::string dir = make_key_dir("keys");
  const std::string clear("p;a}s s\0tail", 12);  // embedded NUL survives
  std::string first = encrypt_in(dir, clear);
  std::string second = encrypt_in(dir, clear);
  EXPECT_EQ(0u, first.rfind(CPH_MARKER, 0));
  EXPECT_EQ(0u, first.rfind(std::string(CPH_MARKER) + "default:", 0));
  EXPECT_NE(first, second) << "the nonce must be fresh for every value";
  for (const std::string& value : {first, second}) {
    std::string back;
    ASSERT_EQ(CPH_OK, decrypt_in(dir, value, &back));
    EXPECT_EQ(clear, back);
  }
}

TEST(Cipher, KeyFileIsCreatedOnceWithOwnerOnlyMode) {
  std::string dir = jmb_test::scratch_dir() + "/newkeys";  // made by the call
  char path[512];
  ASSERT_EQ(CPH_OK, CPH_CreateKeyFile(dir.c_str(), "default", "default", path, sizeof path));
  EXPECT_EQ(dir + "/default.key", path);
  struct stat info {};
  ASSERT_EQ(0, stat(path, &info));
  EXPECT_EQ(0600u, info.st_mode & 0777u);
  std::string content = jmb_test::read_file(path);
  ASSERT_EQ(strlen("JMBKEY1 default ") + 64 + 1, content.size());
  EXPECT_EQ(0u, content.rfind("JMBKEY1 default ", 0));

  EXPECT_EQ(CPH_E_EXISTS, CPH_CreateKeyFile(dir.c_str(), "default", "default", nullptr, 0));
  EXPECT_EQ(content, jmb_test::read_file(path)) << "an existing key must never be replaced";
  EXPECT_EQ(CPH_E_ARGUMENT, CPH_CreateKeyFile(dir.c_str(), "../default", "default", nullptr, 0));
  EXPECT_EQ(CPH_E_ARGUMENT, CPH_CreateKeyFile(dir.c_str(), "default", "", nullptr, 0));
}

// The key directory is in the state directory: a FIFO at the key file's name is no key, said at
// once (every decryption of the collector's start would wait on it), and a key file is never
// made through a link or over any name that stands there.
TEST(Cipher, ANamePlantedAtTheKeyFileIsNeitherWaitedOnNorWrittenThrough) {
  const std::string value = encrypt_in(make_key_dir("realkeys"), "secret");
  const std::string dir = jmb_test::make_dir("plantedkeys");
  for (const auto& kind : jmb_test::kPlantedKinds) {
    SCOPED_TRACE(kind.what);
    jmb_test::PlantedName planted(dir + "/default.key", kind.kind);
    std::string clear;
    EXPECT_NE(CPH_OK, decrypt_in(dir, value, &clear));
    EXPECT_EQ(CPH_E_EXISTS, CPH_CreateKeyFile(dir.c_str(), "default", "default", nullptr, 0));
    planted.ExpectOutsideKept();
    EXPECT_TRUE(planted.StillPlanted());
  }
}

TEST(Cipher, EachFailureHasItsOwnNumberAndNoText) {
  std::string dir = make_key_dir("keys");
  std::string other = make_key_dir("other");
  std::string value = encrypt_in(dir, "secret");
  std::string altered = value;
  altered[altered.size() - 6] = altered[altered.size() - 6] == 'A' ? 'B' : 'A';
  std::string empty_dir = jmb_test::make_dir("empty");
  std::string bad_dir = jmb_test::make_dir("bad");
  jmb_test::write_file(bad_dir + "/default.key", "JMBKEY1 default 1234\n");

  struct Case {
    const char* what;
    std::string dir;
    std::string value;
    int expected;
  } cases[] = {
      {"another key", other, value, CPH_E_AUTH},
      {"an altered value", dir, altered, CPH_E_AUTH},
      {"no key file", empty_dir, value, CPH_E_NO_KEYFILE},
      {"a malformed key file", bad_dir, value, CPH_E_KEYFILE},
      {"text before the marker", dir, "x" + value, CPH_E_FORMAT},
      {"the marker and a label only", dir, std::string(CPH_MARKER) + "default:", CPH_E_FORMAT},
      {"a label that leaves the directory", dir, std::string(CPH_MARKER) + "../x:AAAA",
       CPH_E_FORMAT},
  };
  for (const Case& c : cases) {
    std::string clear;
    EXPECT_EQ(c.expected, decrypt_in(c.dir, c.value, &clear)) << c.what;
  }

  jut::unset_env("KEYFILE_DIR");
  char* out = nullptr;
  int length = 0;
  EXPECT_EQ(CPH_E_NO_KEYDIR, CPH_Encrypt("x", 1, &out, &length, "default", "default"));
  jut::set_env("KEYFILE_DIR", dir);
  EXPECT_EQ(CPH_E_KEYFILE, CPH_Encrypt("x", 1, &out, &length, "default", "other"))
      << "the key's label must match";
  EXPECT_EQ(nullptr, out);
}

}  // namespace
