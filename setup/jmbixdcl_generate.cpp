// Generation of a type's files: the settings file "jmbtset.ini" made once from the template's
// [Local Settings], each configuration's instance ini and batch file, and the include file
// that lists every instance ini file.
#include <strings.h>
#include <unistd.h>

#include <cstring>

#include "config_log_records.h"
#include "instance_types.h"
#include "jmbixdcl.h"
#include "jutfile.h"
#include "layout.h"
#include "textlines.h"

namespace {

constexpr char kLocalSettings[] = "[Local Settings]";

// The writers of the types that have instance files, and the layouts they write.
struct TypeWriters {
  int (DbConfigList::*ini)(const DbConfig*, unsigned);
  int (DbConfigList::*bat)(const DbConfig*);
  const IniLayout& ini_layout;
  const BatLayout& bat_layout;
};
const TypeWriters* writers_of(int type) {
  static const TypeWriters kWriters[] = {
      {&DbConfigList::write_single_oracle_ini, &DbConfigList::write_single_oracle_bat, kOracleIni,
       kOracleBat},
      {&DbConfigList::write_single_sybase_ini, &DbConfigList::write_single_sybase_bat, kSybaseIni,
       kSybaseBat},
      {&DbConfigList::write_single_mssql_ini, &DbConfigList::write_single_mssql_bat, kMssqlIni,
       kMssqlBat},
  };
  return type >= DB_TYPE_ORACLE && type <= DB_TYPE_MSSQL ? &kWriters[type - 1] : nullptr;
}

}  // namespace

int DbConfigList::Generate_Files(int type, DbConfig* config, int service_number) {
  if (!config) return 1;
  std::string name = config->GetServerName();
  WriteConfigLog(LOG_CONFIG, "\n%s%s'\n", config_log::kMakesFiles, name.c_str());
  const TypeWriters* writers = writers_of(type);
  if (writers) {
    // A number outside 0 to 49 would name services and sections that no later run reads back
    // as a service number.
    if (service_number < 0 || service_number >= JMBServerMaxInstances[type]) {
      WriteConfigLog(LOG_CONFIG, "ERROR: no service number for '%s'\n", name.c_str());
      return -10;
    }
    if (!instance_is_safe(*config)) return 1;
  }
  int rc = Generate_JmbtsetIniFile(type, config);
  if (rc != 0) {
    WriteConfigLog(LOG_CONFIG, "Failure generating temporary jmbtset file\n");
    return rc;
  }
  if (!writers) return 10;
  // A line cut to the width would store another value than the configuration's: both files
  // are refused before either is written.
  if (!instance_lines_fit(writers->ini_layout, writers->bat_layout, *config,
                          static_cast<unsigned>(service_number)))
    return 1;
  WriteConfigLog(LOG_CONFIG, "\nGenerating .ini file\n");
  rc = (this->*writers->ini)(config, static_cast<unsigned>(service_number));
  if (rc != 0) return rc;
  WriteConfigLog(LOG_CONFIG, "\nGenerating .bat file\n");
  return (this->*writers->bat)(config);
}

int DbConfigList::Generate_AllFiles(int type, std::vector<std::string>* unwritten) {
  int count = GetConfigCount(type);
  // A type without instance files has nothing to leave unwritten, whatever its generation
  // returns (10, or -1 before the settings file exists).
  const bool has_files = writers_of(type) != nullptr;
  for (int i = 0; i < count; ++i) {
    DbConfig* config = GetConfigAt(i, type);
    int state = config->GetConfigState();
    if ((state == CONFIG_NEW || state == CONFIG_MODIFIED) &&
        Generate_Files(type, config, config->GetServiceNumber()) != 0 && has_files && unwritten)
      unwritten->push_back(config->GetServerName());
  }
  return count;
}

std::string DbConfigList::LongLineOf(int type, const DbConfig& config) {
  const DbTypeFiles* files = type_files(type);
  if (!files) return "";
  const TypeWriters* writers = writers_of(type);
  if (writers) {
    const int max = JMBServerMaxInstances[type];
    int number = config.GetServiceNumber();
    if (number < 0 || number >= max) number = max - 1;
    std::string line = first_long_line(writers->ini_layout, writers->bat_layout, config,
                                       static_cast<unsigned>(number));
    if (!line.empty()) return line;
  }
  return include_line_fits(*files, config.GetServerName()) ? "" : "Add";
}

bool DbConfigList::include_line_fits(const DbTypeFiles& files, const std::string& name) const {
  return strlen("Add=") + instance_ini_path(GetEtcPath(PATH_EFFECTIVE), files, name).size() <=
         CONFIG_LINE_WIDTH;
}

int DbConfigList::Generate_JmbtsetIniFile(int type, const DbConfig* config) {
  WriteConfigLog(LOG_CONFIG,
                 "Generate_JmbtsetIniFile: Verifying existence of jmbtset.ini for '%s'\n",
                 config ? config->GetServerName().c_str() : "");
  std::string etc = GetEtcPath(PATH_EFFECTIVE);
  std::string target = etc + "/jmbtset.ini";
  const DbTypeFiles* files = type_files(type);
  int rc;
  if (access(target.c_str(), R_OK) == 0) {
    WriteConfigLog(LOG_CONFIG, "File '%s' exists\n", target.c_str());
    rc = 0;
  } else if (!files || !files->template_file) {
    WriteConfigLog(LOG_CONFIG, "Invalid server type '%d'\n", type);
    rc = -1;
  } else {
    rc = CopyLocalSettings((etc + "/" + files->template_file).c_str(), target.c_str());
  }
  WriteConfigLog(LOG_CONFIG, "Generate_JmbtsetIniFile: return code '%d'\n", rc);
  return rc;
}

int DbConfigList::CopyLocalSettings(const char* source, const char* target) {
  FILE* in = jut::open_regular_stream(source);
  if (!in) {
    WriteConfigLog(LOG_CONFIG, "CopyLocalSettings: Unable to open file '%s'\n", source);
    return -1;
  }
  OutputFile out;
  if (!open_output(out, target)) {
    WriteConfigLog(LOG_CONFIG, "CopyLocalSettings: Unable to create file '%s'\n", target);
    fclose(in);
    return -2;
  }
  // The section ends at an empty line or the next header; that line may itself be another
  // [Local Settings] header, whose lines are copied too.
  bool in_section = false;
  std::string line;
  while (read_text_line(in, line)) {
    if (in_section && (line.empty() || line.starts_with("["))) in_section = false;
    if (in_section) {
      if (line.find("AVIX_HIST_DIR") == std::string::npos) write_text_mode(out.stream, line + "\n");
    } else if (strcasecmp(line.c_str(), kLocalSettings) == 0) {
      write_text_mode(out.stream, line + "\n");
      in_section = true;
    }
  }
  fclose(in);
  if (!place_output(out, close_output(out))) {
    WriteConfigLog(LOG_CONFIG, "CopyLocalSettings: Unable to create file '%s'\n", target);
    return -2;
  }
  return 0;
}

int DbConfigList::Generate_IniIncFile(int type) {
  WriteConfigLog(LOG_CONFIG, "\nGenerate_IniIncFile: enter\n");
  int count = GetConfigCount(type);
  WriteConfigLog(LOG_CONFIG, "Generate_IniIncFile: There are %d agent instances to handle\n",
                 count);
  const DbTypeFiles* files = type_files(type);
  if (!files) return 1;
  std::string etc = GetEtcPath(PATH_EFFECTIVE);
  std::string path = etc + "/" + files->include_file;
  WriteConfigLog(LOG_CONFIG, "Generate_IniIncFile: Checking for existence of '%s'\n", path.c_str());
  // A line cut to the width would name no file, and its instance would be forgotten: the
  // older include file stays.
  for (int i = 0; i < count; ++i) {
    std::string name = GetConfigAt(i, type)->GetServerName();
    if (include_line_fits(*files, name)) continue;
    WriteConfigLog(LOG_CONFIG,
                   "ERROR: the include line of '%s' would be longer than %zu characters; the "
                   "include file is not written\n",
                   printable(name).c_str(), CONFIG_LINE_WIDTH);
    WriteConfigLog(LOG_CONFIG, "%s%d\n", config_log::kIncludeEnds, 2);
    return 2;
  }
  int rc = 0;
  if (!open_output(inc_file_, path.c_str())) {
    WriteConfigLog(LOG_CONFIG, "Can't open '%s' for write\n", path.c_str());
    rc = 2;
  } else {
    WriteConfigLog(LOG_CONFIG, "Generate_IniIncFile: Opened for write '%s'\n", path.c_str());
    WriteConfigLog(LOG_INC_FILE, "\n");
    WriteConfigLog(LOG_INC_FILE, "[Include]\n");
    for (int i = 0; i < count; ++i) {
      const DbConfig* config = GetConfigAt(i, type);
      std::string name = config->GetServerName();
      WriteConfigLog(LOG_CONFIG, "%s%s'\n", config_log::kListsInstance, name.c_str());
      // A name that leaves the etc directory or breaks the line is not listed; any other is,
      // or its instance would no longer be read back.
      if (!name_is_safe(*config, NameUse::kExisting)) continue;
      WriteConfigLog(LOG_INC_FILE, "Add=%s\n", instance_ini_path(etc, *files, name).c_str());
    }
    if (!place_output(inc_file_, close_output(inc_file_))) {
      WriteConfigLog(LOG_CONFIG, "Can't open '%s' for write\n", path.c_str());
      rc = 2;
    }
  }
  WriteConfigLog(LOG_CONFIG, "%s%d\n", config_log::kIncludeEnds, rc);
  return rc;
}
