/*
 * Emits here the JSON template code that the header's extern declarations suppress elsewhere.
 */
#include "common/extern_templates.hpp"

LANTERNIX_JSON_INSTANCES(template)
