/*
 * Asks every malloc zone to hand its freed pages back to the system.
 */
#include "platform/memory.h"

#include <malloc/malloc.h>

namespace tavro::platform {

void ReturnFreedMemory() {
  malloc_zone_pressure_relief(nullptr, 0);
}

}  // namespace tavro::platform
