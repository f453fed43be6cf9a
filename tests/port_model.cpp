// SPDX-License-Identifier: GPL-2.0-or-later
#include "port_model.h"

#include <cstdio>
#include <cstdlib>

#include "port/port.h"

namespace port_model {
v64::Unit *unit = nullptr;
std::function<void()> on_connect;
}  // namespace port_model

static v64::Unit &the_unit()
{
    // Port calls have no way to report a missing unit, so the process ends here.
    if (!port_model::unit) {
        std::fprintf(stderr, "port access with no unit model installed\n");
        std::abort();
    }
    return *port_model::unit;
}

void port_out(rf_port addr, unsigned char value)
{
    // Read before the write, so that on_connect runs only on the write that turns connected from
    // false to true.
    bool was = the_unit().record().connected;
    the_unit().write(addr, value);
    if (!was && the_unit().record().connected && port_model::on_connect)
        port_model::on_connect();
}

unsigned char port_in(rf_port addr)
{
    return the_unit().read(addr);
}

// Any requested value, even 0, comes back unchanged in base.
int port_setup(rf_port requested, rf_port *base)
{
    *base = requested;
    return 0;
}
