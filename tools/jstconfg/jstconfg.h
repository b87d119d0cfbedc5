// The installer tool stand-in: its exit codes and its two commands.
#pragma once

#include <string>
#include <vector>

namespace jstconfg {

enum Exit {
  kDone = 0,         // done, also when there was nothing to remove
  kRefused = 1,      // usage, or a name that names no instance (or no file, key or service)
  kBadIni = 2,       // the ini file cannot be read or lacks what an instance needs
  kStoreFailed = 3,  // the settings store or a service call failed
};

// "-ci<PROD>~<ini file>~<instance>": makes the instance's registry key, its environment and
// its services from the ini file.
Exit create_instance(const std::string& product, const std::string& ini_path,
                     const std::string& instance);
// "-ui<PROD><instance>": removes the instance's key and stops and deletes its two services.
Exit remove_instance(const std::string& product, const std::string& instance);

// "--setup PRODUCT [--log FILE] [--desc TEXT]": prepares the installation, runs the
// installation exit and makes the instances it configured. The exit's result, 2 when
// OSTREL_HOME or the key file is missing, 3 when making an instance failed or the exit could
// not write the files of an instance added or changed; every failure said on standard error.
int setup(const std::vector<std::string>& args);

// A name that may name an instance, or a product or version of its identity: one that names
// its own files and key, as an instance made before the rule for new names grew stricter
// does, and without the "~" that separates the parts of the command.
bool acceptable_name(const std::string& name);
// Writes "jstconfg: " and the message to standard error.
void complain(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace jstconfg
