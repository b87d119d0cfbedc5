// jstconfg: the installer tool stand-in. Makes an agent instance's registry settings and
// services from its instance ini file, or removes them:
//   jstconfg -ci<PROD>~<instance ini file>~<instance>
//   jstconfg -ui<PROD><instance>
//   jstconfg --setup PRODUCT [--log FILE] [--desc TEXT]
// PROD is the product code (JSV; JNC and JSB for the family's other agents). The get and put
// forms (-gi, -pi) are not supported. A command split at blanks is joined again, so a path
// with blanks may come as several arguments.
#include "jstconfg.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "host_locale.h"
#include "instance_types.h"

namespace jstconfg {

namespace {

constexpr size_t kSwitchLength = 3;   // "-ci"
constexpr size_t kProductLength = 3;  // "JSV"

constexpr char kUsage[] =
    "usage: jstconfg -ci<PROD>~<instance ini file>~<instance>   make the instance\n"
    "       jstconfg -ui<PROD><instance>                        remove the instance\n"
    "       jstconfg --setup PRODUCT [--log FILE] [--desc TEXT]  configure instances\n"
    "PROD is the product code, e.g. JSV.\n";

int usage(const char* problem) {
  complain("%s", problem);
  fputs(kUsage, stderr);
  return kRefused;
}

}  // namespace

bool acceptable_name(const std::string& name) {
  return is_instance_name(name, NameUse::kExisting) && name.find('~') == std::string::npos;
}

void complain(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  fputs("jstconfg: ", stderr);
  vfprintf(stderr, format, ap);
  fputc('\n', stderr);
  va_end(ap);
}

int run(const std::string& command) {
  if (command == "--help" || command == "-h") {
    fputs(kUsage, stdout);
    return 0;
  }
  if (command.size() < kSwitchLength + kProductLength || command[0] != '-')
    return usage("no command");
  const std::string which = command.substr(1, 2);
  if (which == "gi" || which == "pi") {
    complain("-%s: not supported", which.c_str());
    return kRefused;
  }
  if (which != "ci" && which != "ui") return usage(("unknown command -" + which).c_str());
  const std::string product = command.substr(kSwitchLength, kProductLength);
  if (type_of_service_prefix(product) == 0)
    return usage(("unknown product " + printable(product)).c_str());
  const std::string rest = command.substr(kSwitchLength + kProductLength);
  if (which == "ui") {
    if (!acceptable_name(rest)) {
      complain("refused instance name '%s'", printable(rest).c_str());
      return kRefused;
    }
    return remove_instance(product, rest);
  }
  // "~<ini file>~<instance>": the instance follows the last "~", so a path may hold one.
  size_t last = rest.rfind('~');
  if (!rest.starts_with("~") || last == 0) return usage("-ci needs ~<ini file>~<instance>");
  const std::string ini = rest.substr(1, last - 1);
  const std::string instance = rest.substr(last + 1);
  if (!acceptable_name(instance)) {
    complain("refused instance name '%s'", printable(instance).c_str());
    return kRefused;
  }
  return create_instance(product, ini, instance);
}

}  // namespace jstconfg

int main(int argc, char** argv) {
  jlocal::take_host_locale();
  if (argc > 1 && std::string(argv[1]) == "--setup")
    return jstconfg::setup(std::vector<std::string>(argv + 2, argv + argc));
  std::string command;
  for (int i = 1; i < argc; ++i) command += (i > 1 ? " " : "") + std::string(argv[i]);
  return jstconfg::run(command);
}
