// The start-up steps over the settings: the environment file, the password, the cursors
// switched off, and the start-up parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "coll_startup.h"
#include "dict_parms.h"
#include "jcore.h"
#include "jmbcoll.h"
#include "jmbencry.h"
#include "jmbstr.h"
#include "jut.h"
#include "scratch.h"
#include "unit_support.h"

namespace {

std::string env(const char* name) { return jut::get_env(name).value_or("(unset)"); }

class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"COLL_PASSWORD", "KEYFILE_DIR", "QVXRTE_DIR", "OTHER_SETTING"})
      jut::unset_env(name);
  }
  // A key directory with the key file, or without one.
  std::string KeyDir(bool with_key) {
    std::string dir = jmb_test::make_dir(with_key ? "keys" : "nokeys");
    if (with_key) CPH_CreateKeyFile(dir.c_str(), "default", "default", nullptr, 0);
    return dir;
  }
};

TEST_F(SettingsTest, EnvironmentFilePutsItsTwoKindsOfLines) {
  coll_test::SettingsGuard guard;
  std::string bin = jmb_test::make_dir("bin");
  env_vars.bin_home = str_dup(bin.c_str());
  std::string too_long = "X=" + std::string(300, 'y') + " KEYFILE_DIR=/from/the/cut/part";
  jmb_test::write_file(bin + "/JSVENV",
                       "*KEYFILE_DIR=/commented\r\n"
                       "QVXRTE_DIR=/opt/qvx\r\n" +
                           too_long +
                           "\n"
                           "OTHER_SETTING=no\n"
                           "OTHER_SETTING=/x.so #KEYFILE_DIR=\n"
                           " QVXRTE_DIR=/indented\n"
                           "KEYFILE_DIR=/keys");
  EXPECT_EQ(read_jsvenv(), 0);
  EXPECT_EQ(env("QVXRTE_DIR"), "/opt/qvx") << "the carriage return is dropped";
  EXPECT_EQ(env("KEYFILE_DIR"), "/keys") << "a last line without its line end counts";
  EXPECT_EQ(env("OTHER_SETTING"), "(unset)") << "a line that merely names one sets nothing";
}

TEST_F(SettingsTest, MissingEnvironmentFileIsAFailure) {
  coll_test::SettingsGuard guard;
  env_vars.bin_home = str_dup(jmb_test::make_dir("empty-bin").c_str());
  coll_test::LogMark log;
  EXPECT_EQ(read_jsvenv(), 1);
  EXPECT_NE(log.Text().find("Unable to open jsvenv file exiting ....."), std::string::npos);
}

TEST_F(SettingsTest, ClearPasswordBecomesAnEncryptedSetting) {
  coll_test::SettingsGuard guard;
  jut::set_env("KEYFILE_DIR", KeyDir(true));
  env_vars.password = str_dup("s3cret");
  ASSERT_EQ(prepare_password(), 0);
  ASSERT_NE(std::strstr(env_vars.password, ENCRYPTED_PASSWORD_MARKER), nullptr);
  EXPECT_EQ(env("COLL_PASSWORD"), env_vars.password);
  EXPECT_STREQ(decrypt_password(env_vars.password), "s3cret");
}

TEST_F(SettingsTest, MarkedPasswordIsLeftAlone) {
  coll_test::SettingsGuard guard;
  jut::set_env("KEYFILE_DIR", KeyDir(true));
  char* marked = encrypt_password("s3cret");
  env_vars.password = str_dup(marked);
  CPH_Free(marked);
  const char* before = env_vars.password;
  ASSERT_EQ(prepare_password(), 0);
  EXPECT_EQ(env_vars.password, before);
  EXPECT_EQ(env("COLL_PASSWORD"), "(unset)") << "not set again";
}

TEST_F(SettingsTest, WithoutAKeyFileThePasswordStaysInMemoryOnly) {
  coll_test::SettingsGuard guard;
  std::string key_dir = KeyDir(false);
  jut::set_env("KEYFILE_DIR", key_dir);
  env_vars.password = str_dup("s3cret");
  coll_test::LogMark log;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  ASSERT_EQ(prepare_password(), 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // The collector still logs on with it...
  EXPECT_STREQ(env_vars.password, "s3cret");
  // ...but it is in no environment, line or file.
  EXPECT_EQ(env("COLL_PASSWORD"), "(unset)");
  std::string text = log.Text();
  EXPECT_NE(text.find("no usable key file in KEYFILE_DIR (" + key_dir + ")"), std::string::npos)
      << text;
  EXPECT_NE(text.find("CML1526I"), std::string::npos) << text;
  for (const std::string& written : {text, out, err})
    EXPECT_EQ(written.find("s3cret"), std::string::npos);
}

TEST_F(SettingsTest, MissingPasswordIsAFailure) {
  coll_test::SettingsGuard guard;
  env_vars.password = nullptr;
  coll_test::LogMark log;
  EXPECT_EQ(prepare_password(), 1);
  EXPECT_NE(log.Text().find("Please Check Agent Configurations, password not found, collector "
                            "will exit for now....."),
            std::string::npos);
}

TEST_F(SettingsTest, BinDirectoryGoesInFrontOfTheSearchPath) {
  coll_test::SettingsGuard guard;
  std::string old_path = env("PATH");
  env_vars.bin_home = nullptr;
  put_bin_dir_on_path();
  EXPECT_EQ(env("PATH"), old_path);
  env_vars.bin_home = str_dup("/opt/jmb/bin");
  work_buff = static_cast<char*>(mem_alloc(sizeof_work_buff, __FILE__, __LINE__, "work_buff"));
  put_bin_dir_on_path();
  EXPECT_EQ(env("PATH"), "/opt/jmb/bin:" + old_path);
  jut::set_env("PATH", old_path);
  mem_free(work_buff, __FILE__, __LINE__, "work_buff");
  work_buff = nullptr;
}

TEST_F(SettingsTest, DisabledCursorsSetTheirVariables) {
  const char* before = disable_cursors;
  disable_cursors = "kf1, xyz,kf4";
  apply_disable_cursors();
  disable_cursors = before;
  EXPECT_EQ(env("COLL_DISABLE_CURSOR_KF1"), "AND FIL.FILE_ID < 128");
  EXPECT_EQ(env("COLL_DISABLE_CURSOR_XYZ"), "1");
  EXPECT_EQ(env("COLL_DISABLE_CURSOR_KF4"), "0");
}

TEST_F(SettingsTest, RequiredSettingsAndTheParametersTheyGive) {
  coll_test::SettingsGuard guard;
  env_vars = EnvVars{};
  env_vars.serverid = "SRV1";
  env_vars.hostname = "HOST";
  env_vars.version = "JSV";
  EXPECT_FALSE(required_settings_present()) << "no logon id";
  env_vars.logon = "";  // the empty text that a process file without one gives
  EXPECT_TRUE(required_settings_present());
  env_vars.serverid = "";  // neither the settings nor the process file name a server
  EXPECT_FALSE(required_settings_present()) << "an empty server id names no server";
  env_vars.serverid = "SRV1";
  env_vars.errorlog = "/var/opt/mssql/log/ERRORLOG";
  env_vars.password = "{AES256:keyfile:a}default:x";
  add_startup_parameters();
  std::string order;
  for (const dict_parms* p = first_dict_parm(); p != nullptr; p = p->next)
    order += std::string(p->name) + " ";
  EXPECT_EQ(order, "rdbms errlog logonid dbtype password ");
  EXPECT_STREQ(find_dict_value("RDBMS"), "SRV1");
  coll_detail::clear_dict_parms();
  env_vars = EnvVars{};  // the literals above are not the guard's to free
}

}  // namespace
