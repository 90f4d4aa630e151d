// The usage events a run raises. The reporting layer turns each into its event shape and queues it
// (flow/system.h: ReportUsageEvents); tests record them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flow {

struct EventProperty {
  std::string key;
  std::string text;     // a string property
  int64_t number = 0;   // an integer property
  bool isNumber = false;

  static EventProperty Text(std::string key, std::string value) {
    return EventProperty{std::move(key), std::move(value), 0, false};
  }
  static EventProperty Number(std::string key, int64_t value) {
    return EventProperty{std::move(key), {}, value, true};
  }
};

class UsageEvents {
 public:
  virtual ~UsageEvents() = default;
  // Initialises the analytics service (again, after a language change) with a project and a tid.
  virtual void Init(const std::string& project, const std::string& tid) = 0;
  // Queues an event; never blocks for the network.
  virtual void Raise(const std::string& name, const std::vector<EventProperty>& properties) = 0;
  // Stops the sender: it flushes what it can and ends within 5 seconds.
  virtual void Stop() = 0;
};

}  // namespace flow
