// The instance file writers: one procedure for every instance ini file and one for every
// batch file, each given its type's layout. A new file is written beside the old one and
// takes its place only when complete, so a failure on the way leaves the old file and the
// "Override Local Settings" that the user keeps in it.
#include <unistd.h>

#include <algorithm>

#include "instance_types.h"
#include "jmbixdcl.h"
#include "jmbutil.h"
#include "jutfile.h"
#include "layout.h"
#include "profile.h"
#include "textlines.h"

namespace setup_detail {
SectionReader read_profile_section = GetPrivateProfileSectionA;
}  // namespace setup_detail

namespace {

constexpr char kOverrideSection[] = "Override Local Settings";
constexpr DWORD kSectionStep = 520;

// The entries of the previous file's override section, in a buffer from mem_alloc that
// grows by 520 bytes until the section fits; null when there are none.
char* read_overrides(DbConfigList& list, const std::string& path) {
  for (DWORD size = kSectionStep;; size += kSectionStep) {
    char* buffer = static_cast<char*>(mem_alloc(size, __FILE__, __LINE__, "ini section"));
    if (!buffer) {
      list.WriteConfigLog(LOG_CONFIG, "Memory allocation failed during ini section reading...\n");
      return nullptr;
    }
    DWORD n = setup_detail::read_profile_section(kOverrideSection, buffer, size, path.c_str());
    if (n != 0 && n != size - 2) return buffer;
    mem_free(buffer, __FILE__, __LINE__, "ini section");
    if (n == 0) return nullptr;
  }
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

bool DbConfigList::name_is_safe(const DbConfig& config, NameUse use) {
  std::string name = config.GetServerName();
  std::string problem = instance_name_problem(name, use);
  if (!problem.empty())
    WriteConfigLog(LOG_CONFIG, "ERROR: server_name '%s' %s: it names no instance file in '%s'; "
                   "nothing written\n",
                   printable(name).c_str(), problem.c_str(), GetEtcPath(PATH_EFFECTIVE).c_str());
  return problem.empty();
}

bool DbConfigList::instance_is_safe(const DbConfig& config) {
  // An instance made before the rule for new names grew stricter keeps its name: new names
  // meet that rule where they are given.
  if (!name_is_safe(config, NameUse::kWritten)) return false;
  // Values are written unchanged: a line break in one would add lines to the file.
  auto breaks_lines = [](const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
  };
  std::string broken;
  for (size_t i = 0; i < DbConfig::kTextFieldCount && broken.empty(); ++i)
    if (breaks_lines((config.*DbConfig::kTextFields[i].get)()))
      broken = DbConfig::kTextFields[i].name;
  const struct {
    const char* name;
    std::string value;
  } dirs[] = {{"etc directory", GetEtcPath(PATH_EFFECTIVE)},
              {"log directory", GetLogPath(PATH_EFFECTIVE)},
              {"bin directory", GetBinPath(PATH_EFFECTIVE)},
              {"port number", GetPortNumber(PATH_EFFECTIVE)}};
  for (const auto& d : dirs)
    if (broken.empty() && breaks_lines(d.value)) broken = d.name;
  if (broken.empty()) return true;
  WriteConfigLog(LOG_CONFIG, "ERROR: %s of '%s' holds a line break; nothing written\n",
                 broken.c_str(), config.GetServerName().c_str());
  return false;
}

std::string DbConfigList::first_long_line(const IniLayout& ini, const BatLayout& bat,
                                          const DbConfig& config, unsigned service_number) {
  Measure measure;
  measure_ = &measure;
  WriteContext ini_ctx{*this, config, service_number};
  write_layout(LOG_INI_FILE, kIniHead, ini_ctx);
  write_layout(LOG_INI_FILE, ini.body, ini_ctx);
  merge_lines(GetEtcPath(PATH_EFFECTIVE) + "/jmbtset.ini");
  WriteContext bat_ctx{*this, config, 0, bat.history_format};
  write_layout(LOG_BAT_FILE, bat.body, bat_ctx);
  measure_ = nullptr;
  if (measure.widest <= CONFIG_LINE_WIDTH) return "";
  // The line named by what precedes its value.
  const std::string& line = measure.first_too_wide;
  return printable(line.substr(0, std::min(line.find('='), size_t{40})));
}

bool DbConfigList::instance_lines_fit(const IniLayout& ini, const BatLayout& bat,
                                      const DbConfig& config, unsigned service_number) {
  std::string line = first_long_line(ini, bat, config, service_number);
  if (line.empty()) return true;
  WriteConfigLog(LOG_CONFIG,
                 "ERROR: the line '%s...' of the files of '%s' would be longer than %zu "
                 "characters; nothing written\n",
                 line.c_str(), config.GetServerName().c_str(), CONFIG_LINE_WIDTH);
  return false;
}

void DbConfigList::merge_lines(const std::string& path) {
  FILE* in = jut::open_regular_stream(path.c_str());
  if (!in) {
    WriteConfigLog(LOG_CONFIG, "Unable to open file '%s'\n", path.c_str());
    return;
  }
  std::string line;
  while (read_text_line(in, line)) WriteConfigLog(LOG_INI_FILE, "%s\n", line.c_str());
  fclose(in);
}

int DbConfigList::write_ini(const IniLayout& layout, const DbConfig* config,
                            unsigned service_number) {
  WriteConfigLog(LOG_CONFIG, "\n%s: enter\n", layout.writer);
  if (!config) return 1;
  std::string name = config->GetServerName();
  if (service_number >= static_cast<unsigned>(JMBServerMaxInstances[layout.db_type])) {
    WriteConfigLog(LOG_CONFIG, "ERROR: no service number for '%s'\n", name.c_str());
    return 1;
  }
  if (!instance_is_safe(*config)) return 1;
  std::string etc = GetEtcPath(PATH_EFFECTIVE);
  std::string path = format_path(layout.file_format, etc, name);
  WriteConfigLog(LOG_CONFIG, "Generating .ini file '%s'\n", path.c_str());
  char* overrides = layout.keeps_overrides ? read_overrides(*this, path) : nullptr;
  auto release = [&overrides] { mem_free(overrides, __FILE__, __LINE__, "ini section"); };
  if (exists(path)) WriteConfigLog(LOG_CONFIG, "File '%s' existed\n", path.c_str());
  if (!open_init(path.c_str())) {
    if (!create_dir(path.c_str())) {
      WriteConfigLog(LOG_CONFIG, "ERROR: File '%s' create_dir() failure\n", path.c_str());
      release();
      return 2;
    }
    if (!open_init(path.c_str())) {
      WriteConfigLog(LOG_CONFIG, "ERROR: File '%s' open_init() failure\n", path.c_str());
      release();
      return 1;
    }
  }
  WriteConfigLog(LOG_CONFIG, "File '%s' created and opened\n", path.c_str());
  WriteContext ctx{*this, *config, service_number};
  write_layout(LOG_INI_FILE, kIniHead, ctx);
  write_layout(LOG_INI_FILE, layout.body, ctx);
  merge_lines(etc + "/jmbtset.ini");
  bool complete = close_output(ini_file_);
  // The section does not exist in the new file: it goes to its end, after the merged lines.
  if (complete && overrides)
    complete = WritePrivateProfileSectionA(kOverrideSection, overrides, ini_file_.temp.c_str());
  release();
  if (!place_output(ini_file_, complete)) {
    WriteConfigLog(LOG_CONFIG, "ERROR: File '%s' could not be written, the older file stays\n",
                   path.c_str());
    return 1;
  }
  WriteConfigLog(LOG_CONFIG, "Finished generating %s file\n", path.c_str());
  WriteConfigLog(LOG_CONFIG, "%s: exit\n", layout.writer);
  return 0;
}

int DbConfigList::write_bat(const BatLayout& layout, const DbConfig* config) {
  WriteConfigLog(LOG_CONFIG, "\n%s: enter\n", layout.writer);
  if (!config || !instance_is_safe(*config)) return 1;
  std::string path =
      format_path(layout.file_format, GetEtcPath(PATH_EFFECTIVE), config->GetServerName());
  if (exists(path)) WriteConfigLog(LOG_CONFIG, "File '%s' existed\n", path.c_str());
  if (!open_bat(path.c_str())) {
    if (!create_dir(path.c_str())) {
      WriteConfigLog(LOG_CONFIG, "ERROR: File '%s' create_dir() failure\n", path.c_str());
      return 2;
    }
    if (!open_bat(path.c_str())) {
      WriteConfigLog(LOG_CONFIG, "ERROR: File '%s' open_init() failure\n", path.c_str());
      return 1;
    }
  }
  WriteContext ctx{*this, *config, 0, layout.history_format};
  write_layout(LOG_BAT_FILE, layout.body, ctx);
  if (!place_output(bat_file_, close_output(bat_file_))) {
    WriteConfigLog(LOG_CONFIG, "ERROR: File '%s' could not be written, the older file stays\n",
                   path.c_str());
    return 1;
  }
  WriteConfigLog(LOG_CONFIG, "Finished generating %s file\n", path.c_str());
  WriteConfigLog(LOG_CONFIG, "%s: exit\n", layout.writer);
  std::string history = history_dir(ctx);
  WriteConfigLog(LOG_CONFIG, "\nCheck AVIX_HIST_DIR '%s'\n", history.c_str());
  // The closing separator makes the history directory itself the last one made.
  if (create_dir((history + "/").c_str()))
    WriteConfigLog(LOG_CONFIG, "AVIX_HIST_DIR[%s] is created successfully\n", history.c_str());
  else
    WriteConfigLog(LOG_CONFIG, "\nERROR: can't create '%s'\n", history.c_str());
  return 0;
}

int DbConfigList::write_single_mssql_ini(const DbConfig* config, unsigned service_number) {
  return write_ini(kMssqlIni, config, service_number);
}
int DbConfigList::write_single_mssql_bat(const DbConfig* config) {
  return write_bat(kMssqlBat, config);
}
int DbConfigList::write_single_oracle_ini(const DbConfig* config, unsigned service_number) {
  return write_ini(kOracleIni, config, service_number);
}
int DbConfigList::write_single_oracle_bat(const DbConfig* config) {
  return write_bat(kOracleBat, config);
}
int DbConfigList::write_single_sybase_ini(const DbConfig* config, unsigned service_number) {
  return write_ini(kSybaseIni, config, service_number);
}
int DbConfigList::write_single_sybase_bat(const DbConfig* config) {
  return write_bat(kSybaseBat, config);
}
