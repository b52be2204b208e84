/*
 * Returns empty overrides, so configuration uses only built-in settings.
 */
#include "app/development.h"

namespace kelu::app {

development_overrides read_development_overrides() {
    return {};
}

} // namespace kelu::app
