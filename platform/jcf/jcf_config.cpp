#include "jcf_config.h"

#include "jcf_internal.h"

namespace JCF {

bool ConfigSection::getEntryValue(const String& key, String& value) const {
  const std::string& k = StringAccess::text(key);
  for (const auto& [name, text] : entries_)
    if (name == k) {
      value = StringAccess::make(text);
      return true;
    }
  return false;
}

void ConfigSection::writeEntry(const String& key, const String& value) {
  const std::string& k = StringAccess::text(key);
  for (auto& [name, text] : entries_)
    if (name == k) {
      text = StringAccess::text(value);
      return;
    }
  entries_.emplace_back(k, StringAccess::text(value));
}

ConfigSection* InstanceConfig::getSection(const String& name, const String& qualifier) const {
  if (qualifier.length() != 0) return nullptr;
  const std::string& n = StringAccess::text(name);
  for (const auto& section : sections_)
    if (section->name_ == n) return section.get();
  return nullptr;
}

ConfigSection* InstanceConfig::addSection(const String& name) {
  if (ConfigSection* known = getSection(name, String())) return known;
  sections_.push_back(std::unique_ptr<ConfigSection>(new ConfigSection(StringAccess::text(name))));
  return sections_.back().get();
}

Array<String> AgentConfig::getInstanceNames() const {
  Array<String> names;
  for (const auto& instance : instances_) names.items_.push_back(instance->getName());
  return names;
}

InstanceConfig* AgentConfig::getInstance(const String& name) const {
  const std::string& n = StringAccess::text(name);
  for (const auto& instance : instances_)
    if (StringAccess::text(instance->getName()) == n) return instance.get();
  return nullptr;
}

InstanceConfig* AgentConfig::createInstance(const String& name) {
  if (InstanceConfig* known = getInstance(name)) return known;
  instances_.push_back(std::unique_ptr<InstanceConfig>(new InstanceConfig(name)));
  return instances_.back().get();
}

}  // namespace JCF
