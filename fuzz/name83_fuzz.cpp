// SPDX-License-Identifier: GPL-2.0-or-later
// The 8.3 name builder on arbitrary paths, against a second reading of the
// rule: the name after the last '/' or '\', up to 8 characters before a
// '.', and up to 3 characters after the last '.' of what follows them. It
// must never write past the 11-byte field.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string path(reinterpret_cast<const char *>(data), size);
    path = path.substr(0, path.find('\0'));

    std::string name = path.substr(path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1);
    std::size_t stop = 0;
    while (stop < name.size() && stop < 8 && name[stop] != '.')
        stop++;
    std::string expect = name.substr(0, stop);
    expect.resize(8, ' ');
    std::string rest = name.substr(stop);
    std::size_t dot = rest.rfind('.');
    std::string ext = dot == std::string::npos ? "" : rest.substr(dot + 1, 3);
    ext.resize(3, ' ');
    expect += ext;

    char field[LINK_NAME_SIZE + 1];
    field[LINK_NAME_SIZE] = '\x7e';
    link_name83(path.c_str(), field);
    if (field[LINK_NAME_SIZE] != '\x7e' || std::string(field, LINK_NAME_SIZE) != expect)
        std::abort();
    return 0;
}
