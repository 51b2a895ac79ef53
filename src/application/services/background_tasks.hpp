#pragma once
// Work that outlives the command that started it: the one kind of it (common/background_tasks.hpp),
// under the name the services use.

#include "common/background_tasks.hpp"

namespace lanternix::application {

using BackgroundTasks = common::BackgroundTasks;

}  // namespace lanternix::application
