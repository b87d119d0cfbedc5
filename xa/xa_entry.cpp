// The program's entry: argument checks, the database type and the switch table.
#include <stdio.h>
#include <string.h>

#include <string>

#include "jmbutil.h"
#include "xa.h"
#include "xa_report.h"
#include "xa_stdio.h"

namespace xa {

namespace {

int g_database_type = 0;

constexpr const char* kUsage[] = {
    "Usage (where MSN is the Managed System Name):",
    "  -p <MSN>  #Sets the config for the given instance. <MSN> can be left blank",
    "            #for a single instance agent, or when creating a new agent instance",
    "  -g <MSN>  #Gets the config for the given instance. <MSN> can be empty for",
    "            #single instance or default instance.",
    "  -r <MSN>  #Removes the configuration for the given agent instance",
    "  -i <MSN>  #Returns the agent's instance name from the given MSN. This can be",
    "            #used to start/stop agent instances. Agents that do not support",
    "            #multiple instances return nothing.",
};

struct Operation {
  char selector;  // the switch word's second character
  int (*run)(const char* msn);
};

constexpr Operation kOperations[] = {
    {'p', doConfigPut},
    {'g', doConfigGet},
    {'r', doRemoveInstance},
    {'i', doGetInstance},
};

// The exit code of an unknown switch.
constexpr int kUnknownSwitch = 1;

int usage() {
  for (const char* line : kUsage) write_all(std_descriptors().err, std::string(line) + "\n");
  return 1;
}

}  // namespace

int type_of_product_code(const char* code) {
  static constexpr struct {
    const char* code;
    int type;
  } kTypes[] = {{"sv", DB_TYPE_MSSQL}, {"nc", DB_TYPE_ORACLE}};
  for (const auto& t : kTypes)
    if (strcmp(code, t.code) == 0) return t.type;
  return DB_TYPE_SYBASE;
}

int database_type() {
  if (g_database_type == 0) g_database_type = type_of_product_code(kProductCode);
  return g_database_type;
}

int xa_main(int argc, char** argv) {
  UTL1_Main(&argc, &argv, "jmb_xa");
  XA_FUNCTION("main");
  // A usage or an unknown switch starts nothing: the message stream (and with it the
  // instance's log lock) is taken only for an operation.
  if (argc != 2 && argc != 3) return usage();
  if (strlen(argv[1]) != 2) return usage();
  char selector = argv[1][1];
  const Operation* chosen = nullptr;
  for (const Operation& op : kOperations)
    if (op.selector == selector) chosen = &op;
  if (chosen == nullptr) {
    char text[32];
    snprintf(text, sizeof text, "Unknown switch: -%c.\n", selector);
    write_all(std_descriptors().err, text);
    return kUnknownSwitch;
  }
  // Standard output carries the stream of a get and the name of -i alone: the family
  // library's messages (an unset variable, say) go to standard error with the program's own.
  use_message_stream(stderr);
  g_database_type = type_of_product_code(kProductCode);
  const char* msn = argc == 3 && argv[2][0] != '\0' ? argv[2] : nullptr;
  return chosen->run(msn);
}

namespace detail {
void set_database_type(int type) { g_database_type = type; }
}  // namespace detail

}  // namespace xa
