// Which performance data this process reads: chosen once, on first use, by JSV_PERF_SOURCE.
#include <mutex>

#include "ntreg_internal.h"
#include "perf_view.h"

namespace {

std::mutex provider_lock;
std::unique_ptr<perfdata::Provider> provider;

std::unique_ptr<perfdata::Provider> choose() {
  std::string source = ntreg::env_text("JSV_PERF_SOURCE");
  if (source.empty() || source == "sql") return make_view_provider();
  if (source.rfind("file:", 0) == 0) {
    std::string error;
    if (auto p = perfdata::make_fixture_provider(source.substr(5), &error)) return p;
    write_log_at(nullptr, __FILE__, __LINE__, "e", "xxx0000",
                 "Performance data fixture not used: %s", error.c_str());
  } else {
    write_log_at(nullptr, __FILE__, __LINE__, "e", "xxx0000",
                 "JSV_PERF_SOURCE=%s is neither sql nor file:PATH; no performance data",
                 source.c_str());
  }
  return perfdata::make_empty_provider();
}

}  // namespace

perfdata::Provider& ntreg_provider() {
  std::lock_guard<std::mutex> guard(provider_lock);
  if (!provider) provider = choose();
  return *provider;
}

namespace ntreg::detail {
void reset_provider() { use_provider(nullptr); }

void use_provider(std::unique_ptr<perfdata::Provider> p) {
  std::lock_guard<std::mutex> guard(provider_lock);
  provider = std::move(p);
}
}  // namespace ntreg::detail
