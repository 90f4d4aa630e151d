// The install manager's task records and notification interface, as the run uses them.
#pragma once

#include "install/orq_mgr.h"

namespace flow {

using install::DownTask;
using install::TaskKind;
using install::TaskKindName;
using NotifyHandler = install::OrqNotifyHandler;

}  // namespace flow
