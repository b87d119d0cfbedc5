// The framework's settings, the node name and the take-action log.
#include "evx.h"

#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>

#include "jut.h"

namespace {

constexpr const char* kVersion = "01.00.00";
constexpr size_t kActionLogLimit = 1000;

// Never destroyed, so that calls from exit routines find them whole.
std::mutex& g_mutex = *new std::mutex;
jaf::FrameworkSettings& g_settings = *new jaf::FrameworkSettings;
std::deque<jaf::ActionLogEntry>& g_action_log = *new std::deque<jaf::ActionLogEntry>;

std::string text_of(const char* s) { return s ? s : ""; }

}  // namespace

int EVX_SetVersionUsingProduct(const char* product, char* version, int length) {
  if (!product || !*product || !version || length < static_cast<int>(strlen(kVersion)) + 1)
    return 1;
  std::lock_guard<std::mutex> guard(g_mutex);
  g_settings.product = product;
  g_settings.version = kVersion;
  memcpy(version, kVersion, strlen(kVersion) + 1);
  return 0;
}

void EVX_SetAffinity(const char* token) {
  if (!token || !*token) return;
  std::lock_guard<std::mutex> guard(g_mutex);
  for (const auto& a : g_settings.affinities)
    if (a == token) return;
  g_settings.affinities.emplace_back(token);
}

void EVX_SetCurrency(int current, int) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_settings.currency = current;
}

void EVX_SetHostname(const char* host) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_settings.hostname = text_of(host);
}

void EVX_SetSubsystemId(const char* subsystem) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_settings.subsystem = text_of(subsystem);
}

void EVX_SetNodeType(const char* type) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_settings.node_type = text_of(type);
}

void DetermineLocalHost(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  jaf::FrameworkSettings s = jaf::framework_settings();
  std::string node;
  if (!s.subsystem.empty()) node = s.subsystem + ":";
  node += jaf::local_host_name();
  if (!s.node_type.empty()) node += ":" + s.node_type;
  size_t n = node.size() < static_cast<size_t>(size - 1) ? node.size() : static_cast<size_t>(size - 1);
  memcpy(buffer, node.data(), n);
  buffer[n] = '\0';
}

int AVIX_insert_log(const char* id, const char* text, const char* category) {
  TRC1_RECORD(rec, "AVIX_insert_log");
  jaf::ActionLogEntry e{time(nullptr), text_of(id), text_of(text), text_of(category)};
  if (TRC1_Sync(&rec) & TRC1_DETAIL)
    TRC1_Printf(&rec, __LINE__, "action log %s: %s [%s]\n", e.id.c_str(), e.text.c_str(),
                e.category.c_str());
  std::lock_guard<std::mutex> guard(g_mutex);
  g_action_log.push_back(std::move(e));
  while (g_action_log.size() > kActionLogLimit) g_action_log.pop_front();
  return 0;
}

namespace jaf {

std::vector<ActionLogEntry> action_log() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return {g_action_log.begin(), g_action_log.end()};
}

FrameworkSettings framework_settings() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_settings;
}

std::string local_host_name() {
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_settings.hostname.empty()) return g_settings.hostname;
  }
  auto computer = jut::get_env("COMPUTERNAME");
  if (computer && !computer->empty()) return *computer;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  char* dot = strchr(name, '.');
  if (dot) *dot = '\0';
  return name;
}

}  // namespace jaf
