#pragma once
// The computer's time zone and local time.

#include <ctime>
#include <string>

#include "common/time.hpp"

namespace lanternix::platform::os {

// The IANA identifier of the current time zone (for example "Europe/Warsaw"): the TZ variable when
// it names one, else /etc/timezone, else the target of /etc/localtime below a zoneinfo directory;
// "UTC" when none of them tells.
std::string current_time_zone();

// The broken-down local time of an instant in the computer's time zone.
std::tm local_time(common::Timestamp t);

}  // namespace lanternix::platform::os
