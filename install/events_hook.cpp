/*
 * Keeps the installed InstallEvents in an atomic pointer; Events reads it on every call and falls
 * back to a static sink whose methods do nothing.
 */
#include "install/events_hook.h"

#include <atomic>

namespace install {
namespace {

InstallEvents& Sink() {
  static InstallEvents sink;
  return sink;
}

std::atomic<InstallEvents*> g_events{nullptr};

}  // namespace

void SetInstallEvents(InstallEvents* events) { g_events.store(events); }

InstallEvents& Events() {
  InstallEvents* e = g_events.load();
  return e ? *e : Sink();
}

}  // namespace install
