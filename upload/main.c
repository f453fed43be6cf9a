/*
 * romferry: uploads a Nintendo64 ROM image to a Doctor V64 over the
 * parallel port.
 *
 *   romferry [-o|-s] [-pPort] [-lLength] <File>
 *
 * Exit status 0 after a complete upload, 1 on any failure, 2 for a
 * malformed command line.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "image.h"
#include "options.h"
#include "stream.h"
#include "../link/link.h"
#include "../port/port.h"

/* The run's one buffer: the probe's bytes, then every chunk. */
static unsigned char buffer[RF_CHUNK];

/* The port as "%04X" shows it: upper-case digits, at least four. */
static const char *port_text(rf_port port)
{
    static const char digits[] = "0123456789ABCDEF";
    static char text[2 * sizeof(rf_port) + 1];
    char reversed[2 * sizeof(rf_port)];
    int n = 0;
    int i = 0;

    do {
        reversed[n++] = digits[port & 15U];
        port >>= 4;
    } while (port != 0U);
    while (n < 4)
        reversed[n++] = '0';
    while (n > 0)
        text[i++] = reversed[--n];
    text[i] = '\0';
    return text;
}

static void usage(const char *prog)
{
    fprintf(stderr, "Usage: %s [-o|-s] [-pPort] [-lLength] <File>\n\n", prog);
    fprintf(stderr,
            "A program to upload Nintendo64 ROM images to the Doctor V64.\n");
    exit(2);
}

int main(int argc, char **argv)
{
    struct settings s;
    const char *prog;
    rf_port base;
    FILE *f;
    rf_count swap;
    rf_long size, length;

    /* Each line out at once, so that it keeps its place among the errors. */
    setvbuf(stdout, (char *)0, _IOLBF, (size_t)BUFSIZ);
    printf("ROMFERRY V1.0  Uploads Nintendo64 ROM images to a Doctor V64.\n");
    printf("Free software, with ABSOLUTELY NO WARRANTY.\n\n");
    prog = port_program_name(argc > 0 ? argv[0] : "romferry");
    if (!options_read(argc, argv, &s))
        usage(prog);
    memset(buffer, 0, sizeof buffer);

    base = port_setup(s.port);
    if (base == 0) {
        fprintf(stderr, "%s: Could not detect a parallel port, use "
                        "commandline to specify one.\n", prog);
        exit(1);
    }
    printf("Using parallel port at %s.\n", port_text(base));

    f = port_open_image(s.path);
    if (f == 0) {
        fprintf(stderr, "%s: Could not open file '%s' for reading.\n", prog,
                s.path);
        exit(1);
    }
    swap = image_probe(f, buffer, s.format, s.length, prog, s.path, &size,
                       &length);
    if (link_handshake(base)) {
        fprintf(stderr, "%s: Could not establish communication with the "
                        "Doctor V64!\n", prog);
        fprintf(stderr, "Verify that the V64 is powered on, ready to receive, "
                        "and that the cable is ok!\n");
        exit(1);
    }
    if (link_header(base, s.path, length)) {
        fprintf(stderr, "%s: Error sending transfer header to the "
                        "Doctor V64!\n", prog);
        fprintf(stderr, "Please check cables and connection.\n");
        exit(1);
    }
    return stream_image(f, base, swap, size, length, buffer, prog, s.path);
}
