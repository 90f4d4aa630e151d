// Entry point of the installer (the start-up order lands with the platform layer).
#include "log/log.h"

int main(int, char**) {
  orqlog::OpenLog("qxORQ.log");
  LOG_INFO("start, fork=[%d].", 0);
  return 0;
}
