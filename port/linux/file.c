#include <errno.h>
#include <sys/stat.h>
#include "../port.h"

const char *port_program_name(const char *argv0)
{
    return argv0;
}

/* A folder opens for reading here, unlike under DOS: refuse it likewise. */
FILE *port_open_image(const char *path)
{
    struct stat st;
    FILE *f = fopen(path, "rb");

    if (f != 0 && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        errno = EISDIR;
        return 0;
    }
    return f;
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
