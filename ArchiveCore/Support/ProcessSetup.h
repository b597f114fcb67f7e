#pragma once

namespace kavo {

// Selects the C.UTF-8 character locale and checks that the code set is UTF-8. libarchive
// and the UnRAR library convert entry names through it; in the C locale non-ASCII names
// vanish. Call first thing in main, before any thread exists.
bool useUtf8Locale();

// Sets TZ to the system zone when it is unset: with TZ unset the C library reads the zone
// file again on every local-time conversion, about a tenth of the time on archives of many
// small files. Child processes inherit the same zone, so the local times they print are
// read consistently. Call before any thread exists.
void pinTimeZone();

}  // namespace kavo
