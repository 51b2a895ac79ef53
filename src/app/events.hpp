#pragma once
// The catalogue of the events the core emits to the interface: one event record per entry (a
// record with `kEventName` and `fields()`, common/record.hpp). A command sends one with
// `app.emit(record)`; the interface's contract (tools/contract) types every event of this list.
// A new event is one line here.

#include "lib/dispatcher.hpp"

namespace lanternix::app {

using EventCatalogue = lib::EventList<>;

}  // namespace lanternix::app
