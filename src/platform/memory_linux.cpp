#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavro::platform {

void ReturnFreedMemory() {
#if defined(__GLIBC__)
  // Also the free pages inside each heap, not only the tops: the threads of a listing free
  // what they allocated in no particular order.
  malloc_trim(0);
#endif
}

}  // namespace tavro::platform
