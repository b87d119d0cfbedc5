#include "jcf_config.h"

#include "jcf_internal.h"

namespace JCF {

bool ConfigSection::getEntryValue(const String& key, String& value) const {
  auto found = index_.find(StringAccess::text(key));
  if (found == index_.end()) return false;
  value = StringAccess::make(entries_[found->second].second);
  return true;
}

void ConfigSection::writeEntry(const String& key, const String& value) {
  const std::string& k = StringAccess::text(key);
  auto [place, added] = index_.try_emplace(k, entries_.size());
  if (added)
    entries_.emplace_back(k, StringAccess::text(value));
  else
    entries_[place->second].second = StringAccess::text(value);
}

ConfigSection* InstanceConfig::getSection(const String& name, const String& qualifier) const {
  if (qualifier.length() != 0) return nullptr;
  auto found = by_name_.find(StringAccess::text(name));
  return found == by_name_.end() ? nullptr : found->second;
}

ConfigSection* InstanceConfig::addSection(const String& name) {
  if (ConfigSection* known = getSection(name, String())) return known;
  sections_.push_back(std::unique_ptr<ConfigSection>(new ConfigSection(StringAccess::text(name))));
  by_name_.emplace(sections_.back()->name_, sections_.back().get());
  return sections_.back().get();
}

Array<String> AgentConfig::getInstanceNames() const {
  Array<String> names;
  for (const auto& instance : instances_) names.items_.push_back(instance->getName());
  return names;
}

InstanceConfig* AgentConfig::getInstance(const String& name) const {
  auto found = by_name_.find(StringAccess::text(name));
  return found == by_name_.end() ? nullptr : found->second;
}

InstanceConfig* AgentConfig::createInstance(const String& name) {
  if (InstanceConfig* known = getInstance(name)) return known;
  instances_.push_back(std::unique_ptr<InstanceConfig>(new InstanceConfig(name)));
  by_name_.emplace(StringAccess::text(name), instances_.back().get());
  return instances_.back().get();
}

void AgentConfig::keepFirst(size_t count) {
  while (instances_.size() > count) {
    by_name_.erase(StringAccess::text(instances_.back()->getName()));
    instances_.pop_back();
  }
}

}  // namespace JCF
