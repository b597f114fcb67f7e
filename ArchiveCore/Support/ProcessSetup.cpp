/*
 * Adjusts process-wide locale and time zone settings, keeping a TZ value the environment already
 * has, even an empty one.
 */
#include "Support/ProcessSetup.h"

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace kavo {

bool useUtf8Locale() {
    return std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

void pinTimeZone() {
    if (std::getenv("TZ")) return;
    ::setenv("TZ", ":/etc/localtime", 1);
    ::tzset();
}

}  // namespace kavo
