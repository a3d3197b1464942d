// Giving freed memory back to the system.
#pragma once

namespace tavro::platform {

// Gives freed memory of every heap back to the system; for after a request that allocated much
// (a listing of many files), so the service's size returns to what it needs when idle.
void ReturnFreedMemory();

}  // namespace tavro::platform
