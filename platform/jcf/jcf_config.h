// The agent configuration model of the configuration class library: an agent configuration
// holds instances in order, an instance holds named sections, a section holds key and value
// entries in order. Each level owns the one below it.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jcf_string.h"

namespace JCF {

class IndexOutOfBoundsException : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

template <class T>
class Array {
 public:
  size_t count() const { return items_.size(); }
  // An index at or past the count throws IndexOutOfBoundsException.
  const T& operator[](size_t index) const {
    if (index >= items_.size()) throw IndexOutOfBoundsException("JCF::Array index out of bounds");
    return items_[index];
  }

 private:
  friend class AgentConfig;
  std::vector<T> items_;
};

class ConfigSection {
 public:
  ConfigSection(const ConfigSection&) = delete;
  ConfigSection& operator=(const ConfigSection&) = delete;
  // True with the entry's text when the key is there; false, the value untouched, when not.
  bool getEntryValue(const String& key, String& value) const;
  // Sets the entry, in its place when the key is there, else at the end.
  void writeEntry(const String& key, const String& value);

 private:
  friend class InstanceConfig;
  friend class ConfigWriter;
  explicit ConfigSection(std::string name) : name_(std::move(name)) {}
  std::string name_;
  std::vector<std::pair<std::string, std::string>> entries_;
  // Where each key's entry stands: a section of many entries is read and written without a
  // walk over all of them for each one.
  std::unordered_map<std::string, size_t> index_;
};

class ConfigBase {
 public:
  virtual ~ConfigBase() = default;
  const String& getName() const { return name_; }

 protected:
  explicit ConfigBase(String name) : name_(std::move(name)) {}

 private:
  String name_;
};

class InstanceConfig : public ConfigBase {
 public:
  InstanceConfig(const InstanceConfig&) = delete;
  InstanceConfig& operator=(const InstanceConfig&) = delete;
  // The section of the name, or null; sections carry no qualifier, so only an empty one finds
  // a section.
  ConfigSection* getSection(const String& name, const String& qualifier) const;
  // A new section at the end; the section of that name when there is one already.
  ConfigSection* addSection(const String& name);

 private:
  friend class AgentConfig;
  friend class ConfigWriter;
  explicit InstanceConfig(String name) : ConfigBase(std::move(name)) {}
  std::vector<std::unique_ptr<ConfigSection>> sections_;
  std::unordered_map<std::string, ConfigSection*> by_name_;
};

class AgentConfig {
 public:
  AgentConfig() = default;
  AgentConfig(const AgentConfig&) = delete;
  AgentConfig& operator=(const AgentConfig&) = delete;

  Array<String> getInstanceNames() const;
  // The instance of the name, or null.
  InstanceConfig* getInstance(const String& name) const;
  // A new instance at the end; the instance of that name when there is one already.
  InstanceConfig* createInstance(const String& name);

 private:
  friend class ConfigParser;
  friend class ConfigWriter;
  // Drops the instances after the first count.
  void keepFirst(size_t count);
  std::vector<std::unique_ptr<InstanceConfig>> instances_;
  std::unordered_map<std::string, InstanceConfig*> by_name_;
};

}  // namespace JCF
