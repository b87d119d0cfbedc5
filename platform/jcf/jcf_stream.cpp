#include "jcf_stream.h"

#include <string>
#include <string_view>

#include "jcf_internal.h"
#include "jut.h"

namespace JCF {

namespace {

constexpr std::string_view kInstance = "[instance ";
constexpr std::string_view kSection = "[section ";

TRC1_RECORD(g_trace, "ConfigParser::parseConfigFromStream");

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

bool has_control(std::string_view text) {
  for (unsigned char c : text)
    if (is_control(c)) return true;
  return false;
}

// An instance name becomes part of file names, a registry key and a "~"-separated word of
// the installer tool's command: it must stay one plain name.
bool is_instance_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || has_control(name)) return false;
  return name.find_first_of("/\\~\"") == std::string_view::npos;
}

// The name of a "[<kind>NAME]" line, or false when the line is not of that kind.
bool header_name(std::string_view line, std::string_view kind, std::string_view* name) {
  if (line.substr(0, kind.size()) != kind || line.size() <= kind.size() || line.back() != ']')
    return false;
  *name = line.substr(kind.size(), line.size() - kind.size() - 1);
  return true;
}

// A key that reads back as the key of an entry line.
bool is_key(std::string_view key) {
  return !key.empty() && key.front() != '[' && key.front() != '#' &&
         key.find('=') == std::string_view::npos && !has_control(key);
}

class Parse {
 public:
  explicit Parse(AgentConfig& config) : config_(config) {}

  // One line without its line end; false when the stream must be refused.
  bool line(std::string_view text) {
    if (has_control(text)) return false;
    if (text.empty() || text.front() == '#') return true;
    std::string_view name;
    if (header_name(text, kInstance, &name)) {
      String n = StringAccess::make(std::string(name));
      if (!is_instance_name(name) || config_.getInstance(n)) return false;
      instance_ = config_.createInstance(n);
      section_ = nullptr;
      return true;
    }
    if (header_name(text, kSection, &name)) {
      String n = StringAccess::make(std::string(name));
      if (!instance_ || name.empty() || instance_->getSection(n, String())) return false;
      section_ = instance_->addSection(n);
      return true;
    }
    size_t eq = text.find('=');
    if (text.front() == '[' || eq == std::string_view::npos || !section_) return false;
    String key = StringAccess::make(std::string(text.substr(0, eq)));
    String ignored;
    if (eq == 0 || section_->getEntryValue(key, ignored)) return false;
    section_->writeEntry(key, StringAccess::make(std::string(text.substr(eq + 1))));
    return true;
  }

 private:
  AgentConfig& config_;
  InstanceConfig* instance_ = nullptr;
  ConfigSection* section_ = nullptr;
};

}  // namespace

bool ConfigParser::parseConfigFromStream(const String& text, AgentConfig& config) {
  std::string_view rest = StringAccess::text(text);
  size_t kept = config.instances_.size();
  Parse parse(config);
  for (int number = 1; !rest.empty(); ++number) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (!parse.line(line)) {
      // The line is not shown: it may hold a password.
      if (TRC1_Sync(&g_trace) & TRC1_ERROR)
        TRC1_Printf(&g_trace, __LINE__, "Configuration stream refused at line %d", number);
      config.keepFirst(kept);
      return false;
    }
  }
  return true;
}

bool ConfigWriter::writeStream(const AgentConfig& config, String& text) const {
  std::string out;
  bool first = true;
  for (const auto& instance : config.instances_) {
    const std::string& name = StringAccess::text(instance->getName());
    if (!is_instance_name(name)) return false;
    if (!first && blank_lines_) out += '\n';
    first = false;
    out.append(kInstance).append(name).append("]\n");
    for (const auto& section : instance->sections_) {
      if (section->name_.empty() || has_control(section->name_)) return false;
      out.append(kSection).append(section->name_).append("]\n");
      for (const auto& [key, value] : section->entries_) {
        if (!is_key(key) || has_control(value)) return false;
        out.append(key).append("=").append(value).append("\n");
      }
    }
  }
  text = StringAccess::make(std::move(out));
  return true;
}

}  // namespace JCF
