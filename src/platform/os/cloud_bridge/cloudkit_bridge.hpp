#pragma once
// The cloud record bridge: the only way from the program to the platform's cloud record service.
// Five functions with plain C parameters and results, working on the private database of the
// container "iCloud.app.lanternix" through the installed `CloudPlatform` (cloud_platform.hpp).
//
// Records travel as JSON arrays of flat objects. A pushed object names its record by the text
// member "id"; every other member becomes one field: a text as text, a whole number that fits 64
// bits as an integer, any other number as a double, true and false as 1 and 0, an array or object
// as its compact JSON text; null sets no field. A pulled object holds "id" (the record name), one
// member per field (dates as whole seconds since 1970) and "_modificationDate" (whole seconds).
//
// Every call blocks its thread until the service has answered or its time limit has passed, so it
// belongs on a worker thread. Nothing is thrown: failures are reported by the result, and each is
// described by one line through the bridge's line writer. Calls may run at the same time on several
// threads; they share no state.

#include <cstdint>

extern "C" {

// Whether the cloud record service can be used by the program: never, on this platform.
bool cloudkit_is_available(void);

// Whether the device's cloud account is available; false when the check fails or gets no answer
// in time.
bool cloudkit_is_signed_in(void);

// Saves the records of `json` (an array of objects) as records of the type `entity_type`, in one
// operation. 0 when they were saved, or when no object carried a text "id" (nothing is sent then);
// -1 for a null parameter, text that is not an array of objects, a failed save or no answer in time.
int32_t cloudkit_push_records(const char* json, const char* entity_type);

// The records of the type `entity_type` modified strictly after `since_secs` (every record of the
// type when it is below 1), oldest first, as a JSON array, fetched batch after batch until the
// service has no more. Null for a null type, a failed query or a batch not answered in time. The
// text belongs to the caller, who hands it back to `cloudkit_free_string`.
char* cloudkit_pull_records(const char* entity_type, int64_t since_secs);

// Releases a text returned by `cloudkit_pull_records`; null is ignored.
void cloudkit_free_string(char* text);

}  // extern "C"
