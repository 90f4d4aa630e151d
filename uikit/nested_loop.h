// The run loop both window systems share: Run and RunUntil may nest (a modal window runs RunUntil
// inside Run), and a Quit stays until the outermost Run returns. A backend supplies one wait step.
#pragma once

#include <functional>

#include "uikit/backend.h"

namespace uikit::internal {

class NestedLoopSystem : public IWindowSystem {
 public:
  int Run() override;
  bool RunUntil(const std::function<bool()>& done) override;
  void Quit(int code) override;
  bool QuitRequested() const override { return quit_; }

 protected:
  // Waits for something to happen and handles it.
  virtual void WaitOnce() = 0;
  // Quit was called: a WaitOnce that is asleep should return.
  virtual void Wake() {}

 private:
  bool quit_ = false;
  int code_ = 0;
  int depth_ = 0;
};

}  // namespace uikit::internal
