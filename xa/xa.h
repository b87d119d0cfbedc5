// The configuration exchange program sv_xa: its entry and switch table, the managed-system
// name (MSN) rule and the name operation, and the server and configuration lists that the
// put, get and removal share. Exit codes are the program's results.
#pragma once

#include <memory>
#include <string>

#include "config_lock.h"
#include "jcf_config.h"
#include "jcf_string.h"
#include "jmbdisc.h"
#include "jmbixdcl.h"

namespace xa {

// The bytes of a configuration library string.
inline std::string text_of(const JCF::String& s) {
  JCF::CharStar c = s.c_str();
  return std::string(static_cast<const char*>(c), s.length());
}

// Two-letter product code the program is built with; "sv" for this agent.
constexpr char kProductCode[] = "sv";
// The upper-case code that names the configuration directory and the installer tool's files.
constexpr char kProductCodeUpper[] = "SV";

// The entry point: the program's exit code.
int xa_main(int argc, char** argv);

// The database type fixed at start from the product code: 3 (SQL Server) for "sv".
int database_type();
// The type a two-letter product code stands for: "sv" 3, the Oracle sibling's "nc" 1, any
// other 2.
int type_of_product_code(const char* code);

// The MSN rule: the instance part of "instance:host:suffix". No MSN gives an empty name and
// false; an MSN without ":" or ending in its first ":" is reported ("Invalid MSN format") and
// false; one ":" only gives an empty name. A name that the rule for instance names refuses
// (is_instance_name) is refused like a malformed MSN.
bool getInstanceName(const char* msn, JCF::String& name);
// Switch -i: the instance name and a line end on standard output, 0; else 2.
int doGetInstance(const char* msn);

// A configuration list for the instance with its configuration log open; null without a
// configuration directory. The caller owns it.
std::unique_ptr<DbConfigList> getDbConfigList(const JCF::String& instance_name);
// Takes the lock of the list's configuration directory for a run that changes instances,
// before it reads them: true, or false after the report.
bool lock_configuration(DbConfigList& list, ConfigDirLock& lock);
// The configured instances of the database type read into a new list, and the configuration
// of that exact name: 0; 3 without a list or (given a lock to take) without the lock, 2 when
// there is no such configuration (reported).
int find_configuration(const JCF::String& instance_name, std::unique_ptr<DbConfigList>& list,
                       DbConfig** config, ConfigDirLock* lock = nullptr);
// The servers that discovery finds for the database type, without discovery messages.
std::unique_ptr<DbServerList> getDbServerList();

// The operations of -p, -g and -r.
int doConfigPut(const char* msn);
int doConfigGet(const char* msn);
int doRemoveInstance(const char* msn);
// The put of one instance of the stream under the instance name: the program's exit code.
int updateInstance(const JCF::String& instance_name, const JCF::InstanceConfig& instance);

namespace detail {
// Seam for tests: the database type that the lists and checks take.
void set_database_type(int type);
}  // namespace detail

}  // namespace xa
