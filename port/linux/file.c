#include "../port.h"

const char *port_program_name(const char *argv0)
{
    return argv0;
}

FILE *port_open_image(const char *path)
{
    return fopen(path, "rb");
}

rf_long port_file_size(FILE *f)
{
    long size;

    if (fseek(f, 0L, SEEK_END) != 0)
        return -1L;
    size = ftell(f);
    if (fseek(f, 0L, SEEK_SET) != 0)
        return -1L;
    return size;
}
