// "-hkey KEY" before the settings are loaded: kept apart from the pre-pass so that a program
// that only expands its words does not carry the registry walk.
#include <strings.h>

#include "earegenv.h"
#include "jmbutil.h"

const char* hkey_argument(int argc, char** argv) {
  for (int i = 1; i < argc && argv && argv[i]; ++i)
    if (strcasecmp(argv[i], "-hkey") == 0) return i + 1 < argc ? argv[i + 1] : nullptr;
  return nullptr;
}

int env_from_hkey_arg(int argc, char** argv) {
  int found = -1;
  for (int i = 1; i < argc && argv && argv[i]; ++i) {
    if (strcasecmp(argv[i], "-hkey") != 0) continue;
    found = 2;
    if (i + 1 < argc && argv[i + 1]) SetEnvFromReg(argv[i + 1]);
    break;
  }
  load_env_vars(&env_vars);
  return found;
}
