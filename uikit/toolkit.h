// What every window of the program shares: the window system (backend) and the resource loader.
// The start-up owns one Toolkit and passes it by reference to the windows it creates.
#pragma once

#include <memory>

#include "uikit/backend.h"
#include "uikit/resources.h"

namespace uikit {

class Toolkit {
 public:
  Toolkit(IWindowSystem& system, ResourceLoader& resources) : system_(system), resources_(resources) {}
  IWindowSystem& System() { return system_; }
  ResourceLoader& Resources() { return resources_; }

  // Runs the message loop of the thread until PostQuitMessage; returns its code.
  int RunMessageLoop() { return system_.Run(); }
  // Ends the message loop (from the loop's thread; other threads post to a window instead).
  void PostQuitMessage(int code) { system_.Quit(code); }

 private:
  IWindowSystem& system_;
  ResourceLoader& resources_;
};

// Points the resource loader at the program's skin archive (ZIPRES 133) in memory and reads
// "skin.xml" once, registering every Image and Xml element that has both an id and a path. Nothing
// is extracted; without the resource the loader simply has no skin files.
void LoadSkinResources(ResourceLoader& resources);

}  // namespace uikit
