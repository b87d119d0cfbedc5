// The property checks that the put runs on the section "DBSETTINGS" of an incoming instance:
// the required properties are there and the files they name exist on this machine.
#pragma once

#include "jcf_config.h"
#include "jcf_string.h"

namespace xa {

// Results of the checks.
constexpr int CHECK_OK = 0;
constexpr int CHECK_MISSING = 4;
constexpr int CHECK_LOW_VERSION = 106;
constexpr int CHECK_BAD_HOME = 107;
constexpr int JMB_RC_BAD_ERRLOG = 108;

// The checks of the database type on the instance's section "DBSETTINGS"; an instance without
// one is checked as an empty section. A type without checks gives 0.
int validateCfgParms(const JCF::InstanceConfig& instance);
int validateMsSqlCfgParms(const JCF::ConfigSection* section);
int validateOracleCfgParms(const JCF::ConfigSection* section);
int validateSybaseCfgParms(const JCF::ConfigSection* section);
// 0 when the file can be opened for reading ("File '%s' is valid"), else 1 ("File '%s' does
// not exist"); both reported.
int checkFileExists(const JCF::String& path);

// The major number of a version text: the text before its first ".", whole when it has 1 to
// 19 characters, else its first 2, read as a decimal (0 without digits). The text read goes to
// *text.
int major_version(const std::string& version, std::string* text);

}  // namespace xa
