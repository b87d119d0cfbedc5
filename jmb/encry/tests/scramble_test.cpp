// Scrambled password forms: golden values of the stored format, the context check, the clear
// forms, the legacy form and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jmbencry.h"
#include "jmbutil.h"
#include "jut.h"

namespace {

// Spelled out here, so the tests pin the wording that password_error() returns.
constexpr char ERROR_LENGTH[] = "Error incorrect password length";
constexpr char ERROR_PART_MISSING[] = "Error invalid password 2";
constexpr char ERROR_PART_DIFFERS[] = "Error invalid password 3";
constexpr char ERROR_TOO_LONG[] = "Error password too long";

// Frozen outputs of the format; see GoldenValuesReadBackUnderTheirContext.
constexpr char GOLDEN_FILLED[] =
    "F7E41F393317373DDCE72632F5047049802B513066DA778974DD07D3B3B4DC6055004BFF828945D38EB9DA3C";
// p;a}s s and its TAB take 8 of the 50 characters and the 39-character login with its TAB takes
// 40, so only SE of the server id is stored and no filler is drawn.
constexpr char GOLDEN_CUT[] =
    "BC16D5536595AB0D737D607A882C5CCF331FB9760933792A61A7916041F5490E2A4D26BF61F1C37E9CFB45D6";
// 49 characters and the TAB fill the layout, so no context part is stored; the context still keys
// the stream step.
constexpr char GOLDEN_LONGEST[] =
    "EAA1A59FC6C95CF996E4E9C9D6498C08FF6805A6C66B84707FF5BC94139A769F378157C95FE34A75B7215ED3";
constexpr char GOLDEN_LEGACY[] = "7CA581F7FCCA775A0A7AAEBE829EFBFEC1D5273B1011146860706D625E5B5958";

std::string text_or_null(const char* text) { return text == nullptr ? "(null)" : text; }
std::string error_or_none() { return text_or_null(password_error()); }

// A wrong context garbles the stream step; the stored-part check then gives one of two error
// texts, or, when the garbled text leaves no stored part, a password that is not the one.
void expect_not_the_password(const char* result, const char* password, const std::string& what) {
  if (result == nullptr) {
    std::string error = error_or_none();
    EXPECT_TRUE(error == ERROR_PART_DIFFERS || error == ERROR_PART_MISSING) << what << error;
  } else {
    EXPECT_STRNE(password, result) << what;
    EXPECT_EQ(nullptr, password_error()) << what;
  }
}

// Values written by earlier builds must read the same for ever: these freeze the alphabet,
// the packing, the layout and the stream step's constants.
TEST(Scramble, GoldenValuesReadBackUnderTheirContext) {
  struct Case {
    const char* what;
    const char* stored;
    const char* login;
    const char* server;
    const char* password;
  } cases[] = {
      {"filler present", GOLDEN_FILLED, "sa", "INST1", "Secret#1"},
      {"context cut at position 0", GOLDEN_CUT, "a_rather_long_login_name_for_the_layout",
       "SERVER_WITH_A_LONG_NAME", "p;a}s s"},
      {"longest password, no room for context", GOLDEN_LONGEST, "sa", "INST1",
       "0123456789012345678901234567890123456789012345678"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.password, text_or_null(unscramble_password(c.stored, c.login, c.server, nullptr)))
        << c.what;
  }
}

TEST(Scramble, SeededScrambleWritesTheGoldenValue) {
  // Secret#1, sa and INST1 with their three TABs take 18 characters, leaving 32 to the filler
  // generator. Another scramble between the seeding and this one would move the generator on and
  // change the value.
  encry::detail::seed_filler(20261214);
  EXPECT_STREQ(GOLDEN_FILLED, scramble_password("Secret#1", "sa", "INST1", nullptr));
}

TEST(Scramble, TwoScramblesDifferAndBothReadBack) {
  EXPECT_EQ(nullptr, scramble_password("Pa ss\tword", "sa", "INST1", nullptr));
  EXPECT_EQ("Error invalid character in password", error_or_none()) << "a TAB would cut it";
  // Each result is copied at once, because the next scramble_password call wipes and reuses the
  // same buffer.
  std::string first = text_or_null(scramble_password("Pa ss~word", "sa", "INST1", nullptr));
  std::string second = text_or_null(scramble_password("Pa ss~word", "sa", "INST1", nullptr));
  ASSERT_EQ(88u, first.size());
  ASSERT_EQ(88u, second.size());
  EXPECT_EQ(std::string::npos, first.find_first_not_of("0123456789ABCDEF"));
  // The filler lies at the front of the packed bytes and each scrambled byte feeds the running
  // value of the next step, so new filler can change the digits behind it as well, the password's
  // included.
  EXPECT_NE(first, second) << "filler must differ between scrambles";
  for (const std::string& stored : {first, second})
    EXPECT_EQ("Pa ss~word",
              text_or_null(unscramble_password(stored.c_str(), "sa", "INST1", nullptr)));
}

TEST(Scramble, AnotherContextDoesNotGiveThePassword) {
  for (uint64_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    encry::detail::seed_filler(seed);
    std::string stored = scramble_password("Secret#1", "sa", "INST1", nullptr);
    std::string what = "seed " + std::to_string(seed) + ": ";
    expect_not_the_password(unscramble_password(stored.c_str(), "sb", "INST1", nullptr), "Secret#1",
                            what + "changed login id");
    // The start byte is settled by the fifth context character, so INST2 changes only the last of
    // the 8 key characters, and with it the two low bits of every eighth byte. The stored INST1
    // then reads back as ICST1, which differs from INST2 at its second character:
    // ERROR_PART_DIFFERS.
    expect_not_the_password(unscramble_password(stored.c_str(), "sa", "INST2", nullptr), "Secret#1",
                            what + "changed server id");
    expect_not_the_password(unscramble_password(stored.c_str(), "sa", nullptr), "Secret#1",
                            what + "server id left out");
    // The right context still reads the value after three wrong ones: unscramble_with clears the
    // error text first, so none is left over.
    EXPECT_STREQ("Secret#1", unscramble_password(stored.c_str(), "sa", "INST1", nullptr));
    EXPECT_EQ(nullptr, password_error());
  }
}

TEST(Scramble, CutContextComparesTheCutPartAsAPrefix) {
  const std::string login(30, 'L');
  const std::string server = "SERVERNAME_" + std::string(20, 'S');
  std::string stored = scramble_password("pw", login.c_str(), server.c_str(), nullptr);
  // The layout keeps 47 context characters: the login, a TAB and 16 of the server id.
  std::string other_early = "SERVERNAMX_" + std::string(20, 'S');
  // The stored server part is SERVERNAME_SSSSS, shorter than the 31 characters expected, so only
  // those 16 are compared. SERVERNAMX_ already differs at the tenth.
  EXPECT_STREQ("pw", unscramble_password(stored.c_str(), login.c_str(), server.c_str(), nullptr));
  expect_not_the_password(
      unscramble_password(stored.c_str(), login.c_str(), other_early.c_str(), nullptr), "pw",
      "server id changed within the stored part");
}

TEST(Scramble, StoredFormsOtherThanScrambled) {
  // NONE is scrambled like another password; the reader turns it into null after unscrambling,
  // with no error set.
  std::string scrambled_none = scramble_password("NONE", "sa", "INST1", nullptr);
  // 64 times A counts as upper-case hex and so would need all 88 digits, while texts of x are not
  // hex and are handled as clear text, with its own limit of 99 characters.
  const std::string hex64(64, 'A');
  const std::string clear99(99, 'x');
  const std::string clear100(100, 'x');
  struct Case {
    const char* what;
    const char* stored;
    const char* password;  // null: no password
    const char* error;     // null: none
  } cases[] = {
      {"null", nullptr, nullptr, nullptr},
      {"empty", "", nullptr, nullptr},
      {"NONE", "NONE", nullptr, nullptr},
      {"scrambled NONE", scrambled_none.c_str(), nullptr, nullptr},
      {"marked clear text", "*secret", "secret", nullptr},
      {"marked with =", "=ABC", "ABC", nullptr},
      {"lower-case hex is clear text", "abcdef0123", "abcdef0123", nullptr},
      {"upper-case hex of the wrong length", "ABCDEF0123", nullptr, ERROR_LENGTH},
      {"legacy length through the ordinary reader", hex64.c_str(), nullptr, ERROR_LENGTH},
      {"clear text of 99 characters", clear99.c_str(), clear99.c_str(), nullptr},
      {"clear text of 100 characters is not cut", clear100.c_str(), nullptr, ERROR_TOO_LONG},
  };
  for (const Case& c : cases) {
    const char* result = unscramble_password(c.stored, "sa", "INST1", nullptr);
    EXPECT_EQ(text_or_null(c.password), text_or_null(result)) << c.what;
    EXPECT_EQ(text_or_null(c.error), error_or_none()) << c.what;
  }
}

TEST(Scramble, PasswordLengthLimitOfTheLayout) {
  // With 49 characters and the TAB the password part ends at position 50, the layout's end, so the
  // reader finds no stored context to compare.
  const std::string longest(49, 'k');
  std::string stored = text_or_null(scramble_password(longest.c_str(), "sa", "INST1", nullptr));
  ASSERT_EQ(88u, stored.size());
  EXPECT_EQ(longest, text_or_null(unscramble_password(stored.c_str(), "sa", "INST1", nullptr)));

  const std::string too_long(50, 'k');
  EXPECT_EQ(nullptr, scramble_password(too_long.c_str(), "sa", "INST1", nullptr));
  EXPECT_STREQ(ERROR_TOO_LONG, password_error());
  // The marker is looked at before length and alphabet, and the text behind it comes back without
  // scrambling.
  EXPECT_STREQ("abc", scramble_password("*abc", "sa", nullptr)) << "marked: returned as it is";
  EXPECT_EQ(nullptr, scramble_password("", "sa", nullptr));
  // The two UTF-8 bytes of the accented letter are outside the alphabet; their index 0 would read
  // back as NUL and cut the password.
  EXPECT_EQ(nullptr, scramble_password("caf\xc3\xa9", "sa", nullptr));
  EXPECT_STREQ("Error invalid character in password", password_error());
}

TEST(Scramble, LegacyFormIsReadThroughTheAnyReader) {
  EXPECT_EQ("Secret#1", text_or_null(unscramble_any_password(GOLDEN_LEGACY)));
  // Passing the filler in makes the legacy writer repeatable, so its output can be compared digit
  // for digit.
  EXPECT_EQ(GOLDEN_LEGACY, encry::detail::scramble_password64("Secret#1", "fillerfillerfiller"));
  std::string none = encry::detail::scramble_password64("NONE", "abcdefgh");
  EXPECT_EQ(nullptr, unscramble_any_password(none.c_str()));
  EXPECT_EQ(nullptr, password_error());
  EXPECT_STREQ("secret", unscramble_any_password("*secret"));
  EXPECT_EQ(nullptr, unscramble_any_password(nullptr));

  // The key word is a setting whose default is the built-in word.
  jut::set_env("COLL_LEGACY_KEYWORD", "qzmvtk");
  EXPECT_EQ("Secret#1", text_or_null(unscramble_any_password(GOLDEN_LEGACY)));
  jut::set_env("COLL_LEGACY_KEYWORD", "abcdef");
  EXPECT_NE("Secret#1", text_or_null(unscramble_any_password(GOLDEN_LEGACY)));
  jut::unset_env("COLL_LEGACY_KEYWORD");
}

TEST(Scramble, DefaultContextIsTheSettingsBlocksLoginAndServer) {
  jut::set_env("COLL_LOGON", "monitor");
  jut::set_env("COLL_SERVERID", "INST9");
  // No parts at all select the settings' login and server, joined by a TAB; an empty part among
  // others is dropped without leaving a second TAB.
  EXPECT_EQ("monitor\tINST9", encry::detail::context_text({}));
  EXPECT_EQ("a\tc", encry::detail::context_text({"a", "", "c"}));
  std::string stored = scramble_password("Secret#1", nullptr);
  EXPECT_STREQ("Secret#1", unscramble_password(stored.c_str(), "monitor", "INST9", nullptr));
  EXPECT_STREQ("Secret#1", unscramble_any_password(stored.c_str()));
  EXPECT_STREQ("Secret#1", unscramble_password(stored.c_str(), "", nullptr))
      << "empty parts fall back to the settings block";
}

// Without a login (Windows authentication) the dialogs scramble with the server alone; the
// collector must read that value back through the settings block's two parts.
TEST(Scramble, AnyReaderPassesOverAnEmptyLoginAsGivenPartsDo) {
  // env_vars is shared by the whole process, so its pointers are saved and put back for the tests
  // that follow.
  const char* saved_logon = env_vars.logon;
  const char* saved_server = env_vars.serverid;
  jut::unset_env("COLL_LOGON");
  jut::unset_env("COLL_LOGONID");
  env_vars.logon = nullptr;
  env_vars.serverid = "INST8";
  // The empty login is passed over, so the context is INST8 alone, and unscramble_any_password has
  // to build the same text from the settings.
  std::string stored = scramble_password("Secret#1", "", "INST8", nullptr);
  EXPECT_EQ("Secret#1", text_or_null(unscramble_any_password(stored.c_str())));
  EXPECT_EQ(nullptr, password_error());
  env_vars.logon = saved_logon;
  env_vars.serverid = saved_server;
}

TEST(Scramble, ClearingWipesTheResultBuffers) {
  const char* result = unscramble_password("*secret", nullptr);
  ASSERT_STREQ("secret", result);
  clear_password_buffers();
  // result points into the program's own buffer, which stays in place when wiped, so it may still
  // be read.
  EXPECT_EQ('\0', result[0]);
}

}  // namespace
